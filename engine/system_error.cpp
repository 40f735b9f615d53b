// Operating-system errors as the user reads them: the common error numbers
// worded in Portuguese, the system's own text for the rest.
#include <cerrno>
#include <cstring>

#include "engine/types.h"

namespace plumeo {

std::string systemReason(int err) {
    switch (err) {
        // Each case returns an owned string, so the wording stays valid however long the caller
        // keeps it.
        case ENOSPC: return "sem espaço no disco";
#ifdef EDQUOT
        case EDQUOT: return "cota de disco esgotada";
#endif
        case EROFS: return "disco somente para leitura";
        case EACCES:
        case EPERM: return "permissão negada";
        case ENOENT: return "arquivo ou pasta não encontrado";
        case ENOTDIR: return "não é uma pasta";
        case EISDIR: return "é uma pasta";
        case EFBIG: return "arquivo grande demais";
        case ENAMETOOLONG: return "nome grande demais";
        case EIO: return "erro de leitura ou gravação no disco";
        case ENOTSUP: return "operação não suportada";
#if defined(EOPNOTSUPP) && EOPNOTSUPP != ENOTSUP
        // Two case labels with one value do not compile, so this case exists just where EOPNOTSUPP
        // and ENOTSUP are different numbers.
        case EOPNOTSUPP: return "operação não suportada";
#endif
        case ELOOP: return "links simbólicos demais";
        case EEXIST: return "já existe";
        case ENOMEM: return "memória insuficiente";
        case EMFILE:
        case ENFILE: return "arquivos abertos demais";
        // strerror may hand back a buffer that a later call overwrites; returning std::string
        // copies the text out at once.
        default: return std::strerror(err);
    }
}

// The number comes in as an argument, so the caller has to take it from errno before another call
// changes it. For "a.jpg" and ENOENT the text is "a.jpg: arquivo ou pasta não encontrado".
Error systemError(std::string_view context, int err) {
    return makeError(std::string(context) + ": " + systemReason(err));
}

}  // namespace plumeo
