// metadataFor and the four XMP edit patterns. The patterns are compiled once
// before main and then only matched, each call with its own match data.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "engine/metadata.h"

#include <pcre2.h>

#include <cstdlib>

#include "engine/exif.h"

namespace plumeo {

namespace {

// One compiled pattern with its literal replacement. Character classes are
// spelled out in ASCII so that no locale or Unicode table widens them.
class XmpEdit {
public:
    XmpEdit(const char* pattern, const char* replacement) : replacement_(replacement) {
        int code = 0;
        PCRE2_SIZE offset = 0;
        re_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &code, &offset, nullptr);
        if (!re_) std::abort();  // a fixed pattern that does not compile is a build fault
        // Machine code where the platform has it: a crafted packet full of
        // unclosed GPS elements costs the lazy scan quadratic time.
        pcre2_jit_compile(re_, PCRE2_JIT_COMPLETE);
    }
    XmpEdit(const XmpEdit&) = delete;
    XmpEdit& operator=(const XmpEdit&) = delete;
    ~XmpEdit() { pcre2_code_free(re_); }

    // Every match, left to right without overlap, replaced by the literal;
    // none when matching fails (out of memory, or the match limit on a
    // pathological packet).
    std::optional<Bytes> apply(const Bytes& in) const {
        pcre2_match_data* md = pcre2_match_data_create_from_pattern(re_, nullptr);
        if (!md) return std::nullopt;
        std::uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
        // Edits never lengthen a packet; one retry covers any surprise.
        Bytes out(in.size() + 64);
        PCRE2_SIZE outLen = 0;
        const auto run = [&] {
            outLen = out.size();
            return pcre2_substitute(re_, in.data(), in.size(), 0, options, md, nullptr,
                                    reinterpret_cast<PCRE2_SPTR>(replacement_), PCRE2_ZERO_TERMINATED,
                                    out.data(), &outLen);
        };
        int rc = run();
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {  // the interpreter keeps its frames on the heap
            options |= PCRE2_NO_JIT;
            rc = run();
        }
        if (rc == PCRE2_ERROR_NOMEMORY) {
            out.resize(outLen);
            rc = run();
        }
        pcre2_match_data_free(md);
        if (rc < 0) return std::nullopt;
        out.resize(outLen);
        return out;
    }

private:
    pcre2_code* re_ = nullptr;
    const char* replacement_;
};

const XmpEdit kOrientationAttribute(R"(tiff:Orientation="[0-9]")", R"(tiff:Orientation="1")");
const XmpEdit kOrientationElement(R"(<tiff:Orientation>[0-9]</tiff:Orientation>)",
                                  R"(<tiff:Orientation>1</tiff:Orientation>)");
const XmpEdit kGPSAttributes(R"([\t\n\f\r ](exif|exifEX):GPS[A-Za-z0-9_]+="[^"]*")", "");
const XmpEdit kGPSElements(R"((?s)<(exif|exifEX):GPS([A-Za-z0-9_]+)>.*?</(exif|exifEX):GPS[A-Za-z0-9_]+>)", "");
// Location in words is location too: the city, state and country of the
// photoshop schema, the IPTC core's sublocation and country code, and the
// IPTC extension's location structures, as attributes or as elements (an
// element up to its own closing tag).
#define PLUMEO_LOCATION_NAMES \
    "photoshop:(?:City|State|Country)|Iptc4xmpCore:(?:Location|CountryCode)|Iptc4xmpExt:(?:LocationCreated|LocationShown)"
const XmpEdit kLocationAttributes(R"([\t\n\f\r ](?:)" PLUMEO_LOCATION_NAMES R"()="[^"]*")", "");
const XmpEdit kLocationElements(R"((?s)<()" PLUMEO_LOCATION_NAMES R"()(?:[\t\n\f\r ][^>]*[^/>])?>.*?</\1>)", "");
#undef PLUMEO_LOCATION_NAMES

}  // namespace

std::optional<Bytes> xmpWithOrientationOne(const Bytes& xmp) {
    auto once = kOrientationAttribute.apply(xmp);
    return once ? kOrientationElement.apply(*once) : std::nullopt;
}

std::optional<Bytes> xmpWithoutGPS(const Bytes& xmp) {
    std::optional<Bytes> out = xmp;
    for (const XmpEdit* edit : {&kGPSAttributes, &kGPSElements, &kLocationAttributes, &kLocationElements}) {
        if (out) out = edit->apply(*out);
    }
    return out;
}

OutputMetadata metadataFor(const Source& src, std::string_view mode, std::string_view artist,
                           std::string_view copyright, int width, int height, bool reusedData) {
    OutputMetadata out;
    out.segments = src.icc;

    const bool keep = mode == "manter" || mode == "semGPS";
    std::optional<ExifTree> tree;
    if (keep && !src.exifPayload.empty()) {
        if (auto parsed = parseExif(src.exifPayload)) tree = std::move(*parsed);
    }
    const bool keepOrientation = reusedData && src.orientation > 1;
    if (!tree && (!artist.empty() || !copyright.empty() || keepOrientation)) tree.emplace();  // big-endian, empty IFD0

    if (tree) {
        tree->prepare(width, height, mode != "manter", artist, copyright);
        if (keepOrientation) {
            tree->setShort(tree->ifd0, exiftag::kOrientation, static_cast<std::uint16_t>(src.orientation));
        }
        out.exifPayload = tree->encode();
    }

    // A packet the edits cannot be run on is left out rather than written
    // with a location or orientation it should not carry.
    if (keep && !src.xmp.empty()) {
        std::optional<Bytes> xmp = src.xmp;
        if (xmp && !reusedData) xmp = xmpWithOrientationOne(*xmp);
        if (xmp && mode == "semGPS") xmp = xmpWithoutGPS(*xmp);
        if (xmp) out.segments.push_back(Segment{0xE1, std::move(*xmp)});
    }
    return out;
}

}  // namespace plumeo
