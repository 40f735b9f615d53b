// Private to the codec folder: a libheif decoder plugin over libde265 that
// refuses a picture the codec did not wholly deliver. libheif's own libde265
// plugin ignores the decoder's warnings, so a slice whose data ends early (a
// file cut short) or a stream the decoder could not follow comes back as
// success with part of the picture left black.
#pragma once

namespace plumeo {

// The plugin's name for heif_decoding_options.decoder_id. The plugin is
// registered with libheif the first time this is called (thread-safe).
const char* strictHevcDecoderId();

}  // namespace plumeo
