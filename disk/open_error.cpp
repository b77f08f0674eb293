#include "disk/platform.h"

namespace platform {

const char* openErrorText(OpenError error) {
    switch (error) {
    case OpenError::None: return "opened";
    case OpenError::NotFound: return "no such drive or file";
    case OpenError::PermissionDenied: return "permission denied";
    case OpenError::Other: break;
    }
    return "not a drive or disk image that can be read";
}

}  // namespace platform
