// Private to the codec folder: Catmull-Rom upsampling of decoded JPEG planes
// and the conversion to RGBA with libjpeg's own YCbCr -> RGB arithmetic,
// over a band of output rows at a time, so that the decoder need hold only
// the few plane rows a band reads (see jpeg_decode.cpp).
#pragma once

#include <array>
#include <vector>

#include "engine/codec/jpeg_decode.h"

namespace plumeo {

// The four samples (indices clamped to the plane) and their weights in
// 1/128 that one output position reads along one axis.
struct UpsampleTaps {
    int index[4];
    int weight[4];
};

// What converting an image of width x height from its three planes needs,
// made once per image: per plane its size, its ratios (how many image pixels
// one sample spans, 1 to 4) and the taps of the axes it is upsampled along.
struct UpsamplePlan {
    int width = 0;
    int height = 0;
    std::array<int, 3> planeWidth{}, planeHeight{};
    std::array<int, 3> ratioX{}, ratioY{};
    std::array<std::vector<UpsampleTaps>, 3> hTaps, vTaps;
};

UpsamplePlan planUpsampling(int width, int height, const std::array<int, 3>& planeWidth,
                            const std::array<int, 3>& planeHeight, const std::array<int, 3>& ratioX,
                            const std::array<int, 3>& ratioY);

// The first and the last row of plane c that output row y reads.
int firstSampleRow(const UpsamplePlan& plan, int c, int y);
int lastSampleRow(const UpsamplePlan& plan, int c, int y);

// Converts output rows [from, to) into `out` (already sized to the image).
// bands[c] holds rows firstRow[c].. of plane c, from its own row 0, and
// must hold every row those output rows read. Rows are spread over `tasks`
// concurrent tasks (0: as many as parallelRows takes).
void planesToRGBARows(const UpsamplePlan& plan, const std::array<SamplePlane, 3>& bands,
                      const std::array<int, 3>& firstRow, int from, int to, Image& out, int tasks = 0);

// The whole image from whole planes (each plane's width and height as the
// file gives it).
void planesToRGBA(const std::array<SamplePlane, 3>& planes, const int ratioX[3], const int ratioY[3], Image& out);

// The cubic Catmull-Rom weights of the four samples around a position t in
// [0, 1) past the second one.
std::array<float, 4> catmullRomWeights(float t);

}  // namespace plumeo
