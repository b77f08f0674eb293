#include "disk/platform.h"

namespace platform {

const char* openErrorText(OpenError error) {
    switch (error) {
    case OpenError::None: return "opened";
    case OpenError::NotFound: return "no such drive or file";
    case OpenError::PermissionDenied: return "permission denied";
    case OpenError::BadMap: return "its rescue map cannot be read";
    case OpenError::Other: break;
    }
    return "not a drive or disk image that can be read";
}

std::string describeOpenError(int driveNumber, OpenError error) {
    std::string text = openErrorText(error);
    if (error == OpenError::BadMap) {
        const std::string why = driveMapProblem(driveNumber);
        if (!why.empty()) text += ": " + why;
    }
    return text;
}

}  // namespace platform
