// plumeo-cli: batches, comparisons, inspection and thumbnails from the
// command line, over the same engine as the desktop application.
// Exit status: 0 all photos "ok", 1 some photo or the zip failed, a path
// given was left out or the batch was cancelled, 2 refused batch or wrong
// arguments.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/defaults.h"
#include "app/intake.h"
#include "cli/console.h"
#include "cli/open_folder.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "engine/output_record.h"
#include "engine/paths.h"
#include "engine/pipeline.h"
#include "engine/preview.h"
#include "engine/preview_dir.h"
#include "engine/records.h"
#include "engine/thumb.h"
#include "engine/utf8.h"

using namespace plumeo;

namespace {

std::atomic<int> interrupts{0};

// First Ctrl-C: cancel cooperatively. Second: end at once.
void onInterrupt() {
    if (interrupts.fetch_add(1) >= 1) std::_Exit(130);
}

void printJsonLine(const nlohmann::json& j) {
    std::string line = toJsonText(j);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "plumeo-cli: %s\n", message.c_str());
    return status;
}

// The absolute, cleaned form of `p`, as the application's dialogs give
// paths, without a trailing separator.
std::string fullPath(const std::string& p) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(fsPath(p), ec);
    if (ec) return p;
    abs = abs.lexically_normal();
    if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
    return pathText(abs);
}

int runBatchCommand(const cli::Options& o) {
    Result<Settings> settings = cli::batchSettings(o, cli::commandLineDefaults(DefaultSettings()));
    if (!settings) return fail(2, settings.error().text);
    // Absolute paths for the inputs and the output folder alike, so the
    // default output folder, the events and the rules that compare outputs
    // with sources all see the same spelling of each place.
    std::vector<std::string> inputs;
    for (const std::string& p : o.paths) inputs.push_back(fullPath(p));
    std::string& outDir = settings->delivery.outputDir;
    if (std::string_view blank = trimSpace(outDir); !blank.empty()) outDir = fullPath(std::string(blank));

    // A re-run must not feed on its own output: that folder is not walked,
    // and where it is itself a folder being walked, the earlier outputs its
    // record names are left out.
    IntakeRules rules;
    OutputRecords earlier;
    if (!outDir.empty()) {
        rules.skipFolders.push_back(outDir);
        rules.skipFile = [&](const std::string& file) {
            return samePath(pathText(fsPath(file).parent_path()), outDir) && earlier.replaceable(file);
        };
    }
    rules.oneEntryPerFile = true;
    Intake intake = expandInputs(inputs, [](const std::string& p) { return Inspect(p); }, rules);
    for (const LeftOut& l : intake.leftOut)
        std::fprintf(stderr, "ignorado: %s (%s)\n", l.path.c_str(), l.reason.c_str());
    std::vector<std::string> paths;
    for (const FileInfo& f : intake.files) paths.push_back(f.path);

    cli::handleInterrupts(onInterrupt);
    CancelProbe cancel = [] { return interrupts.load() > 0; };

    cli::Progress progress(stderr, !o.json && cli::canDrawProgressBar(), planSizes(settings->sizes));
    bool allOk = true;
    EventSink sink = [&](const Event& e) {
        if (e.type == "arquivo" && e.status != "processando" && e.status != "ok") allOk = false;
        if (o.json) printJsonLine(toJson(e));
        else progress.onEvent(e);
    };
    Result<Summary> summary = Run(cancel, paths, sink, *settings);
    if (!summary) return fail(2, summary.error().text);
    const auto leftOut = static_cast<std::int64_t>(intake.leftOut.size());
    if (!o.json) cli::printSummary(stdout, *summary, leftOut);
    if (settings->delivery.openFolder && !summary->canceled && summary->outputs > 0)
        if (Result<void> opened = cli::openFolder(summary->outputDir); !opened)
            std::fprintf(stderr, "plumeo-cli: %s\n", opened.error().text.c_str());
    return allOk && summary->errors == 0 && !summary->canceled && leftOut == 0 ? 0 : 1;
}

int compareCommand(const cli::Options& o) {
    std::string dir = o.dir;
    if (dir.empty()) {
        // Without --dir, this user's private preview folder, as the application's.
        dir = previewFolderPath(sessionRuntimeDir(), tempDirectory());
        if (auto ready = preparePreviewFolder(dir); !ready) return fail(1, ready.error().text);
    }
    Result<PreviewResult> r = Preview(o.paths[0], o.flags.preset.value_or(""), dir);
    if (!r) return fail(1, r.error().text);
    printJsonLine(toJson(*r));
    return 0;
}

int inspectCommand(const cli::Options& o) {
    int status = 0;
    for (const std::string& p : o.paths) {
        Result<FileInfo> info = Inspect(p);
        if (!info) {
            status = fail(1, info.error().text);
            continue;
        }
        printJsonLine(toJson(*info));
    }
    return status;
}

int thumbnailCommand(const cli::Options& o) {
    Result<std::string> url = Thumbnail(o.paths[0], o.size);
    if (!url) return fail(1, url.error().text);
    std::printf("%s\n", url->c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Result<cli::Options> options = cli::parseArgs(cli::programArguments(argc, argv));
    if (!options) {
        std::fprintf(stderr, "plumeo-cli: %s\n(plumeo-cli --help lista as opções)\n", options.error().text.c_str());
        return 2;
    }
    switch (options->command) {
        case cli::Command::Help: std::fputs(cli::kUsage, stdout); return 0;
        case cli::Command::Compare: return compareCommand(*options);
        case cli::Command::Inspect: return inspectCommand(*options);
        case cli::Command::Thumbnail: return thumbnailCommand(*options);
        case cli::Command::Batch: break;
    }
    return runBatchCommand(*options);
}
