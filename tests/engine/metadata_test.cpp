// sanitizers: address
// The metadata policy checked on real files with exiftool: a phone photo
// (GPS, maker notes, thumbnail IFD) given XMP with location and orientation,
// an ICC profile and an Interoperability directory, rebuilt around what
// metadataFor returns for each mode, then read back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

#include "engine/exif.h"
#include "engine/load.h"
#include "engine/metadata.h"
#include "engine/segments.h"
#include "test_files.h"

namespace plumeo {
namespace {

using namespace testfiles;
using nlohmann::json;

// Making the files runs exiftool several times, so it is done once for the whole suite. Tests
// treat the shared sources as read-only and copy one before changing it, and each result goes to a
// file name of its own; otherwise the outcome would depend on the order of the tests.
class MetadataPolicy : public ::testing::Test {
protected:
    // The phone photo with everything a camera file may carry; orientation 6.
    static void SetUpTestSuite() {
        dir_ = new ScratchDir("MetadataPolicy");
        const fs::path cam = *dir_ / "camera.jpg";
        fs::copy_file(fixture("exiftool/Apple.jpg"), cam);
        // Location and orientation are written to both EXIF and XMP, and the city to IPTC as well,
        // so a policy that handles one place and forgets another is caught. The ICC argument is in
        // single quotes because the shell would take its < as a redirection.
        run(std::string("exiftool -q -overwrite_original -Orientation#=6 -InteropIndex=R98 -Artist=Original"
            " -ExifImageWidth=4032 -ExifImageHeight=3024 -XMP-tiff:Orientation#=6"
            " -XMP-exif:GPSLatitude=53.38 -XMP-exif:GPSLongitude=-1.45 -XMP-exif:GPSAltitude=72"
            " -XMP-dc:Title=praia -XMP-photoshop:City=Sheffield -XMP-photoshop:State=Yorkshire"
            " -XMP-photoshop:Country=UK -XMP-photoshop:Credit=Ana -XMP-iptcCore:Location=Praia"
            " -IPTC:City=Sheffield '-ICC_Profile<=") + fixture("exiftool/ICC_Profile.icc") + "' " + shellArg(cam));
        auto src = loadSource(cam.string());
        ASSERT_TRUE(src) << src.error().text;
        // Moved to the heap so that it outlives this function; TearDownTestSuite deletes it.
        camera_ = new Source(std::move(*src));

        // The same photo stripped of all metadata.
        const fs::path bare = *dir_ / "bare.jpg";
        fs::copy_file(fixture("exiftool/Apple.jpg"), bare);
        run(std::string("exiftool -q -overwrite_original -all= ") + shellArg(bare));
        auto b = loadSource(bare.string());
        ASSERT_TRUE(b) << b.error().text;
        bare_ = new Source(std::move(*b));
    }
    static void TearDownTestSuite() {
        delete camera_;
        delete bare_;
        delete dir_;
    }

    // The source rebuilt around the policy's output, as the pipeline does
    // when it reuses the source's data, then read by exiftool (numbers raw).
    static json written(const Source& src, const OutputMetadata& md, const std::string& name) {
        // EXIF travels apart from the other segments in OutputMetadata. It is put first here, and
        // the rest keep the order the policy gave them.
        std::vector<Segment> segs;
        if (md.exifPayload) segs.push_back(Segment{0xE1, *md.exifPayload});
        segs.insert(segs.end(), md.segments.begin(), md.segments.end());
        auto file = rewriteSegments(src.raw, segs);
        EXPECT_TRUE(file) << file.error().text;
        const fs::path p = *dir_ / name;
        writeFile(p, *file);
        // exiftool answers with an array of one object per file, hence [0]. -G1 puts the exact
        // group in each key, as in "IFD0:Make", and -a keeps duplicate tags, so a leftover second
        // copy is not hidden.
        return json::parse(run(std::string("exiftool -j -G1 -n -a ") + shellArg(p)))[0];
    }
    // Reads a file that written() has already made under that name, so it has to be called after
    // it. This output shows each tag's type and length, which the JSON leaves out.
    static std::string verbose(const std::string& name) { return run(std::string("exiftool -v2 ") + shellArg(*dir_ / name)); }

    static bool hasGroup(const json& tags, const std::string& prefix) {
        for (auto it = tags.begin(); it != tags.end(); ++it) {
            // rfind with position 0 can only match at the start, so this asks whether the key
            // begins with the prefix. "IPTC:" covers a whole group, "XMP-exif:GPS" a family of
            // tags and "XMP" all XMP groups.
            if (it.key().rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    static ScratchDir* dir_;
    static Source* camera_;
    static Source* bare_;
};
ScratchDir* MetadataPolicy::dir_ = nullptr;
Source* MetadataPolicy::camera_ = nullptr;
Source* MetadataPolicy::bare_ = nullptr;

TEST_F(MetadataPolicy, SemGPSKeepsTheCameraAndDropsTheLocation) {
    ASSERT_EQ(camera_->orientation, 6);
    const OutputMetadata md = metadataFor(*camera_, "semGPS", "", "", 2048, 1536, false);
    ASSERT_TRUE(md.exifPayload);
    const json t = written(*camera_, md, "semgps.jpg");

    EXPECT_EQ(t["IFD0:Make"], "Apple");
    EXPECT_EQ(t["IFD0:Model"], "iPhone 7");
    EXPECT_EQ(t["IFD0:ModifyDate"], "2016:09:28 18:18:05");
    EXPECT_EQ(t["IFD0:Artist"], "Original");  // empty artist leaves the source's
    // The output is upright, so 6 must become 1 here and in the XMP below; a viewer would
    // otherwise turn the picture a second time.
    EXPECT_EQ(t["IFD0:Orientation"], 1);
    // The size tags must follow the output and not the 4032 × 3024 written in the setup.
    EXPECT_EQ(t["ExifIFD:ExifImageWidth"], 2048);
    EXPECT_EQ(t["ExifIFD:ExifImageHeight"], 1536);
    EXPECT_EQ(t["InteropIFD:InteropIndex"], "R98");
    EXPECT_FALSE(hasGroup(t, "GPS:"));
    EXPECT_FALSE(hasGroup(t, "XMP-exif:GPS"));
    for (const char* place : {"XMP-photoshop:City", "XMP-photoshop:State", "XMP-photoshop:Country",
                              "XMP-iptcCore:Location", "IPTC:"})
        EXPECT_FALSE(hasGroup(t, place)) << place;
    EXPECT_EQ(t["XMP-photoshop:Credit"], "Ana");
    EXPECT_FALSE(hasGroup(t, "IFD1:"));
    EXPECT_FALSE(hasGroup(t, "Apple:"));  // the maker note
    EXPECT_EQ(t["XMP-tiff:Orientation"], 1);
    EXPECT_EQ(t["XMP-dc:Title"], "praia");
    EXPECT_TRUE(hasGroup(t, "ICC_Profile:"));

    // Both sizes must be stored as one 32-bit value of 4 bytes, and that can only be seen in the
    // verbose listing.
    const std::string v = verbose("semgps.jpg");
    EXPECT_NE(v.find("ExifImageWidth = 2048\n  | |     - Tag 0xa002 (4 bytes, int32u[1])"), std::string::npos) << v;
    EXPECT_NE(v.find("ExifImageHeight = 1536\n  | |     - Tag 0xa003 (4 bytes, int32u[1])"), std::string::npos);

    // ICC chunks first, then the XMP packet.
    ASSERT_EQ(md.segments.size(), camera_->icc.size() + 1);
    for (std::size_t i = 0; i < camera_->icc.size(); ++i) EXPECT_EQ(md.segments[i].data, camera_->icc[i].data);
    EXPECT_TRUE(md.segments.back().isXMP());
}

TEST_F(MetadataPolicy, ManterKeepsTheLocationEverywhere) {
    const OutputMetadata md = metadataFor(*camera_, "manter", "Fotógrafa Ana", "", 800, 600, false);
    const json t = written(*camera_, md, "manter.jpg");
    // Location stays in both EXIF and XMP in this mode, while orientation is still reset and the
    // thumbnail directory still dropped, as both describe the old picture.
    EXPECT_TRUE(hasGroup(t, "GPS:GPSLatitude"));
    EXPECT_TRUE(hasGroup(t, "XMP-exif:GPSLatitude"));
    EXPECT_EQ(t["XMP-photoshop:City"], "Sheffield");
    EXPECT_EQ(t["XMP-iptcCore:Location"], "Praia");
    EXPECT_EQ(t["IFD0:Orientation"], 1);
    EXPECT_EQ(t["XMP-tiff:Orientation"], 1);
    EXPECT_EQ(t["IFD0:Artist"], "Fotógrafa Ana");  // a given artist replaces the source's
    EXPECT_FALSE(hasGroup(t, "IFD1:"));
}

TEST_F(MetadataPolicy, RemoverKeepsOnlyTheColourProfile) {
    // The mode's case does not matter, and an empty or unknown mode acts like "remover", so a
    // mistyped setting drops metadata and does not let the location through.
    for (const char* mode : {"remover", "REMOVER", "", "qualquer"}) {
        const OutputMetadata md = metadataFor(*camera_, mode, "", "", 2048, 1536, false);
        EXPECT_FALSE(md.exifPayload) << mode;
        ASSERT_EQ(md.segments.size(), camera_->icc.size()) << mode;
        for (const Segment& s : md.segments) EXPECT_TRUE(s.isICC()) << mode;
    }
    const OutputMetadata md = metadataFor(*camera_, "remover", "", "", 2048, 1536, false);
    const json t = written(*camera_, md, "remover.jpg");
    for (const char* group : {"IFD0:", "ExifIFD:", "GPS:", "IFD1:", "XMP", "Apple:", "InteropIFD:"}) {
        EXPECT_FALSE(hasGroup(t, group)) << group;
    }
    EXPECT_TRUE(hasGroup(t, "ICC_Profile:"));
    EXPECT_TRUE(hasGroup(t, "JFIF:"));
    // Bytes 0 and 1 are SOI and byte 2 is the 0xFF of the next marker, so byte 3 tells which
    // segment comes first.
    const Bytes file = readFile(*dir_ / "remover.jpg");
    EXPECT_EQ(file[3], 0xE0);  // SOI, then JFIF APP0
}

TEST_F(MetadataPolicy, AuthorAndCopyrightOnASourceWithoutExif) {
    const OutputMetadata md = metadataFor(*bare_, "manter", "", "© Estúdio", 640, 480, false);
    ASSERT_TRUE(md.exifPayload);
    auto tree = parseExif(*md.exifPayload);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->order, ByteOrder::big);
    ASSERT_EQ(tree->ifd0.entries.size(), 2u);
    EXPECT_EQ(tree->ifd0.entries[0].tag, exiftag::kOrientation);
    const IfdEntry& c = tree->ifd0.entries[1];
    EXPECT_EQ(c.tag, exiftag::kCopyright);
    EXPECT_EQ(c.typ, exiftype::kAscii);
    const std::string text = "© Estúdio";
    Bytes want(text.begin(), text.end());
    // An ASCII value in EXIF ends with a NUL that counts as part of it. The UTF-8 bytes of the
    // text go in unchanged.
    want.push_back(0);
    EXPECT_EQ(c.value, want);

    const json t = written(*bare_, md, "copyright.jpg");
    EXPECT_EQ(t["IFD0:Copyright"], "© Estúdio");
    EXPECT_EQ(t["File:ExifByteOrder"], "MM");
    EXPECT_EQ(t["IFD0:Orientation"], 1);

    // Mode "remover" starts the same new block for the author alone.
    const OutputMetadata author = metadataFor(*camera_, "remover", "Fotógrafa", "", 640, 480, false);
    const json a = written(*camera_, author, "author.jpg");
    EXPECT_EQ(a["IFD0:Artist"], "Fotógrafa");
    // The new block must not bring along tags of the source: the camera's make is in camera_ but
    // may not appear here.
    EXPECT_FALSE(hasGroup(a, "IFD0:Make"));
    EXPECT_FALSE(hasGroup(a, "XMP"));
}

TEST_F(MetadataPolicy, ReusedDataKeepsTheSourceOrientation) {
    // The source's compressed data stays unrotated, so EXIF says 6 and the
    // XMP orientation is left as it was.
    const OutputMetadata md = metadataFor(*camera_, "semGPS", "", "", 3024, 4032, true);
    const json t = written(*camera_, md, "reused.jpg");
    // Setting 1 here would make viewers show the picture on its side, because the reused data has
    // not been turned. Only the orientation is spared: the GPS tags in XMP still go.
    EXPECT_EQ(t["IFD0:Orientation"], 6);
    EXPECT_EQ(t["XMP-tiff:Orientation"], 6);
    EXPECT_FALSE(hasGroup(t, "XMP-exif:GPS"));

    // Orientation 8 in mode "remover": a block with the orientation alone.
    Source turned = *bare_;
    // bare_ is shared, so the changes are made to a copy. It is given the camera's XMP so that the
    // check on the segments below has a packet to find if "remover" let it through.
    turned.orientation = 8;
    turned.xmp = camera_->xmp;
    const OutputMetadata r = metadataFor(turned, "remover", "", "", 8, 8, true);
    ASSERT_TRUE(r.exifPayload);
    auto tree = parseExif(*r.exifPayload);
    ASSERT_TRUE(tree);
    // A single entry: the orientation is needed to show the reused data correctly, and nothing
    // else may come with it.
    ASSERT_EQ(tree->ifd0.entries.size(), 1u);
    EXPECT_EQ(tree->u16(tree->ifd0, exiftag::kOrientation), 8);
    for (const Segment& s : r.segments) EXPECT_FALSE(s.isXMP());
    // Re-encoded pixels of that source carry no block at all.
    EXPECT_FALSE(metadataFor(turned, "remover", "", "", 8, 8, false).exifPayload);
}

TEST_F(MetadataPolicy, DamagedExifCountsAsNone) {
    Source damaged = *bare_;
    // The IFD0 offset 0xFFFFFF00 points far beyond these 14 bytes, so the block cannot be parsed.
    damaged.exifPayload = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0};
    // With nothing to add there is no block at all: the damaged bytes are not passed on. Given an
    // artist, a new block is started as for a source without EXIF.
    EXPECT_FALSE(metadataFor(damaged, "manter", "", "", 10, 10, false).exifPayload);
    EXPECT_TRUE(metadataFor(damaged, "manter", "Ana", "", 10, 10, false).exifPayload);
}

// --- the XMP edit patterns on their own -------------------------------------------

std::string edited(const std::string& in, bool orientation) {
    const Bytes b(in.begin(), in.end());
    // The flag picks the edit: true sets the orientation to 1, false removes the location. Each
    // returns something that can be empty, which counts as a failure here and yields "".
    const auto out = orientation ? xmpWithOrientationOne(b) : xmpWithoutGPS(b);
    EXPECT_TRUE(out);
    return out ? std::string(out->begin(), out->end()) : "";
}

TEST(XmpEdits, OrientationPatterns) {
    // A match needs the tiff prefix and exactly one digit right between the quotes or tags. "12",
    // a padded " 6 " and exif:Orientation therefore stay as they are, while two matches in one
    // packet are both changed.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"(<d tiff:Orientation="6"/>)", R"(<d tiff:Orientation="1"/>)"},
        {"<tiff:Orientation>8</tiff:Orientation>", "<tiff:Orientation>1</tiff:Orientation>"},
        {R"(a tiff:Orientation="3" b tiff:Orientation="5")", R"(a tiff:Orientation="1" b tiff:Orientation="1")"},
        {R"(tiff:Orientation="12")", R"(tiff:Orientation="12")"},  // one digit only
        {"<tiff:Orientation> 6 </tiff:Orientation>", "<tiff:Orientation> 6 </tiff:Orientation>"},
        {R"(exif:Orientation="6")", R"(exif:Orientation="6")"},
    };
    for (const Case& c : cases) EXPECT_EQ(edited(c.in, true), c.out) << c.in;
}

TEST(XmpEdits, GPSPatterns) {
    // Only names under exif or exifEX that go on after "GPS" are removed, so xmp:GPSLatitude and a
    // bare exif:GPS stay. An element goes with its attributes and nested content, but one that is
    // never closed or closes itself is left. Neighbours such as photoshop:Credit show that a match
    // does not reach too far.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        // attributes, each with the white space before it
        {R"(<d exif:GPSLatitude="53,22.8N"	exifEX:GPSHPositioningError="5" x="1"/>)", R"(<d x="1"/>)"},
        {"<d\nexif:GPSAltitude=\"72/1\"/>", "<d/>"},
        {R"(<d xmp:GPSLatitude="1" exif:GPS="2"/>)", R"(<d xmp:GPSLatitude="1" exif:GPS="2"/>)"},
        // elements, across lines, lazily one by one
        {"<a><exif:GPSLatitude>53,22.8N</exif:GPSLatitude> keep <exif:GPSLongitude>1W</exif:GPSLongitude></a>",
         "<a> keep </a>"},
        {"<exif:GPSDestBearing>\n 342\n</exif:GPSDestBearing>", ""},
        {"<exifEX:GPSHPositioningError>5</exifEX:GPSHPositioningError>|", "|"},
        {"<exif:GPSLatitude>unclosed", "<exif:GPSLatitude>unclosed"},
        {"<exif:DateTimeOriginal>2016</exif:DateTimeOriginal>", "<exif:DateTimeOriginal>2016</exif:DateTimeOriginal>"},
        // location in words
        {R"(<d photoshop:City="Sheffield" photoshop:Credit="Ana" Iptc4xmpCore:CountryCode="GB"/>)",
         R"(<d photoshop:Credit="Ana"/>)"},
        {"<a><photoshop:State>Yorkshire</photoshop:State><photoshop:Country>UK</photoshop:Country></a>", "<a></a>"},
        {"<Iptc4xmpCore:Location>Praia</Iptc4xmpCore:Location><photoshop:Credit>Ana</photoshop:Credit>",
         "<photoshop:Credit>Ana</photoshop:Credit>"},
        {"<Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li Iptc4xmpExt:City=\"X\"/></rdf:Bag></Iptc4xmpExt:LocationShown>.",
         "."},
        {"<photoshop:City rdf:parseType=\"Resource\">X</photoshop:City>|<photoshop:City/>",
         "|<photoshop:City/>"},
    };
    for (const Case& c : cases) EXPECT_EQ(edited(c.in, false), c.out) << c.in;
}

// A packet of one segment's worth of unclosed GPS elements: the first one
// reaches the only closing tag, everything between goes.
TEST(XmpEdits, ManyUnclosedElements) {
    // The opening tag has 11 characters, so the loop stops at 5910 copies, 65010 bytes.
    std::string packet;
    while (packet.size() < 65000) packet += "<exif:GPSa>";
    // The closing name is GPSb and the opening one GPSa: the two need not agree, so the match runs
    // from the first opening tag to the end of that closing tag and leaves "resto".
    EXPECT_EQ(edited(packet + "</exif:GPSb>resto", false), "resto");
    // Without a closing tag each of the 5910 openings is a match that cannot be completed, and the
    // packet must come back unchanged.
    EXPECT_EQ(edited(packet, false), packet);
}

}  // namespace
}  // namespace plumeo
