// The batch runner: `Run` validates a job, resolves the output folder, hands
// the photos one by one to a few workers (each runs processOne, engine/process.h),
// reports progress as events, packs the outputs into a zip when asked and
// returns the batch's totals. File rules live in engine/paths.h, the zip in
// engine/zip.h.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/types.h"

namespace plumeo {

// An enabled size with the suffix its file names actually get.
struct PlannedSize {
    Size size;
    std::string suffix;
};

// The enabled sizes in order. Sizes that share a folder (trimmed, ignoring
// case) and a suffix get "_<longEdge>" when their own suffix is empty and
// their long edge is above 0. Empty when no size is enabled.
std::vector<PlannedSize> planSizes(const std::vector<Size>& sizes);

using EventSink = std::function<void(const Event&)>;

// Runs one batch and blocks until it has ended. Every event goes to `emit`
// (may be empty) one at a time; the last is "fim", carrying the returned
// Summary. Refusals ("nenhuma foto para processar", "escolha pelo menos um
// tamanho de saída", the watermark's errors, "não consegui criar a pasta de
// saída: ...") return an error and emit nothing. `cancel` is asked before
// each photo is handed out, before each size and before each test encoding.
Result<Summary> Run(const CancelProbe& cancel, const std::vector<std::string>& paths, const EventSink& emit,
                    const Settings& settings);

}  // namespace plumeo
