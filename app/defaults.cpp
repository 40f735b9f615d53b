// Default job settings; see defaults.h.
#include "app/defaults.h"

namespace plumeo {

// Fills the job settings by position, so the values must keep the field order of the record types;
// only the first size starts with a true flag.
Settings DefaultSettings() {
    Settings s;
    s.quality = "alta";
    s.sizes = {
        {true, "Original", 0, "", ""},
        {false, "Web", 2048, "Web", ""},
        {false, "Instagram", 1080, "Instagram", ""},
    };
    s.watermark = {false, "", "br", 30, 3, 75};
    s.metadata = {"semGPS", "", ""};
    s.rename = {false, "{nome}", 1, 3, ""};
    s.delivery = {"", false, "", true};
    return s;
}

}  // namespace plumeo
