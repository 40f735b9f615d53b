// Private to the codec folder: the libjpeg-turbo error manager shared by the
// decoder and the coefficient writer. libjpeg reports fatal errors through
// longjmp; every adapter function sets the jump point in the one frame that
// owns the codec object and turns the library's message into an Error value.
// Never include this from a public header.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace plumeo::jpegadapter {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool sawEndOfData;    // the source ran out (a fake EOI was inserted)
    bool sawMissingData;  // a scan needed entropy-coded data that was not there
};

// Fatal errors jump back to `jump` with `message` filled in.
inline void onError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings are kept quiet, but two end the decode at once: a scan that needs
// entropy-coded data that is not there (the rest would come out grey at the
// full cost of decoding it) and a scan that breaks the progression (the
// repeated scans of a crafted file). The source running out is noted so the
// decoder can judge whether the picture is whole.
inline void onMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level >= 0) return;
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) err->sawEndOfData = true;
    if (cinfo->err->msg_code == JWRN_HIT_MARKER) {
        err->sawMissingData = true;
        std::snprintf(err->message, sizeof err->message, "%s", "Premature end of JPEG file");
        std::longjmp(err->jump, 1);
    }
    if (cinfo->err->msg_code == JWRN_BOGUS_PROGRESSION) onError(cinfo);
}

inline void onOutput(j_common_ptr) {}

inline jpeg_error_mgr* install(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    err.pub.output_message = onOutput;
    err.message[0] = '\0';
    err.sawEndOfData = false;
    err.sawMissingData = false;
    return &err.pub;
}

}  // namespace plumeo::jpegadapter
