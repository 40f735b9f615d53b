// Loading the benchmark photographs: the folder tools/fetch-bench-photos.sh
// fills, JPEG headers and a plain libjpeg-turbo decode to an engine image.
// Benchmarks use these so they measure the engine, not its codec layer.
#pragma once

#include <string>
#include <vector>

#include "engine/types.h"

namespace plumeo::bench {

// $PLUMEO_BENCH_PHOTOS, else .bench-photos in the source tree.
std::string photoDir();

struct PhotoInfo {
    std::string path;
    int width = 0;
    int height = 0;
    double megapixels() const { return width * static_cast<double>(height) / 1e6; }
};

// The JPEG photos of photoDir() (sorted by name) whose size lies in
// [minMP, maxMP] megapixels.
std::vector<PhotoInfo> photos(double minMP = 0, double maxMP = 1e9);

// The named photo of photoDir(), or exits with a message telling how to fetch it.
std::string photoPath(const std::string& name);

// The whole file; exits with a message when it cannot be read.
Bytes readFile(const std::string& path);

// libjpeg-turbo decode to opaque RGBA (no orientation applied); exits on error.
Image decodeJpegRGBA(const Bytes& jpeg);
Image loadJpegRGBA(const std::string& path);
// A JPEG or PNG photo as the engine's generic decoder gives it; exits on error.
Image loadPhotoRGBA(const std::string& path);

}  // namespace plumeo::bench
