// The before/after preview: one photo compressed at full size with a preset
// (no resize, no mark, metadata as under "remover"), cached in the preview
// folder under a name derived from the photo's path, size, modification time
// and the preset, so an unchanged photo is compressed only once per run.
#pragma once

#include <string>

#include "engine/records.h"
#include "engine/types.h"

namespace plumeo {

// Writes H.jpg, H.jpg.info and, for HEIC/HEIF sources, H-antes.png into
// `previewDir` (created when missing) and describes them. A repeated call
// for an unchanged photo reads only the ".info" file. Errors (lookup,
// folder, loading, encoding, writes) are returned unchanged. Safe to run
// concurrently with batches and other previews.
Result<PreviewResult> Preview(const std::string& path, const std::string& preset, const std::string& previewDir);

// The 20 hexadecimal characters naming a preview's files: the first 10
// bytes of SHA-1("path|bytes|mtimeNanoseconds|preset").
std::string previewHash(const std::string& path, std::int64_t bytes, std::int64_t mtimeNs, const std::string& preset);

}  // namespace plumeo
