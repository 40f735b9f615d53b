/*
 * Finds the benchmark photos and turns files into bytes or engine images. Listing and plain
 * decoding share readJpeg: photos() hands it the start of each file and no image, decodeJpegRGBA
 * the whole file and an image to fill. loadPhotoRGBA goes through the engine's decodeImage
 * instead. Listing skips a file whose header cannot be parsed, while the loaders end the process
 * on failure.
 */
#include "bench/support/photos.h"

#include "engine/codec/image_decode.h"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace plumeo::bench {
namespace {

[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "bench: %s\n", msg.c_str());
    std::exit(2);
}

// mgr must stay the first member: libjpeg keeps only a pointer to it, and onError casts that
// pointer back to the whole struct.
struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, so this jumps back to the setjmp in readJpeg.
void onError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

// Header (and, with `pixels`, the RGBA pixels) of a JPEG in memory.
bool readJpeg(const Bytes& jpeg, int& width, int& height, Image* pixels) {
    jpeg_decompress_struct cinfo{};
    ErrorJump err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    // Set before the first libjpeg call that can fail. cinfo starts zeroed, so destroying it is
    // valid even if creation itself fails.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    width = static_cast<int>(cinfo.image_width);
    height = static_cast<int>(cinfo.image_height);
    if (pixels) {
        cinfo.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&cinfo);
        *pixels = newImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
        // jpeg_read_scanlines advances output_scanline, which is what ends the loop.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = pixels->row(static_cast<int>(cinfo.output_scanline));
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
    }
    // A header-only read comes straight here, since jpeg_finish_decompress is an error before
    // jpeg_start_decompress.
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

std::string photoDir() {
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("PLUMEO_BENCH_PHOTOS"); env && *env) return env;
    return std::string(PLUMEO_SOURCE_DIR) + "/.bench-photos";
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<PhotoInfo> photos(double minMP, double maxMP) {
    std::vector<PhotoInfo> out;
    std::error_code ec;
    // With ec, a folder that cannot be opened yields an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(photoDir(), ec)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!entry.is_regular_file() || (ext != ".jpg" && ext != ".jpeg")) continue;
        // Headers sit in the first few hundred KiB; read them only.
        std::ifstream in(entry.path(), std::ios::binary);
        Bytes head(512 * 1024);
        in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
        // A shorter file ends the read early: one of 200,000 bytes leaves 200,000 of the 524,288.
        head.resize(static_cast<std::size_t>(in.gcount()));
        PhotoInfo info{entry.path().string()};
        if (!readJpeg(head, info.width, info.height, nullptr)) continue;
        if (info.megapixels() >= minMP && info.megapixels() <= maxMP) out.push_back(info);
    }
    // Directory order is unspecified; sorting makes runs use the photos in the same order.
    std::sort(out.begin(), out.end(), [](const PhotoInfo& a, const PhotoInfo& b) { return a.path < b.path; });
    return out;
}

std::string photoPath(const std::string& name) {
    std::string path = photoDir() + "/" + name;
    if (!std::filesystem::exists(path)) die(path + " is missing: run tools/fetch-bench-photos.sh");
    return path;
}

Image decodeJpegRGBA(const Bytes& jpeg) {
    Image img;
    int w = 0, h = 0;
    if (!readJpeg(jpeg, w, h, &img)) die("cannot decode a JPEG");
    return img;
}

Image loadJpegRGBA(const std::string& path) { return decodeJpegRGBA(readFile(path)); }

Image loadPhotoRGBA(const std::string& path) {
    const Bytes file = readFile(path);
    Result<Image> img = decodeImage(ByteView(file.data(), file.size()));
    if (!img) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), img.error().text.c_str());
        std::exit(1);
    }
    // Returning *img alone would copy, since the implicit move on return covers only whole local
    // variables.
    return std::move(*img);
}

}  // namespace plumeo::bench
