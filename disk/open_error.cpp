/*
 * Puts the reason a drive or image did not open into words. openErrorText gives a fixed text for
 * each error; describeOpenError starts from it and, for some errors, asks about the drive by
 * number to extend or replace it. Where no detail comes back, a general wording remains.
 */
#include "disk/platform.h"

#include <cerrno>
#include <cstring>

namespace platform {

// A later strerror call may overwrite the system's texts, so copy the result to keep it, as
// describeOpenError does.
const char* openErrorText(OpenError error) {
    // The system's own words where there are some, as other tools say them.
    switch (error) {
    case OpenError::None: return "opened";
    case OpenError::NotFound: return std::strerror(ENOENT);
    case OpenError::PermissionDenied: return std::strerror(EACCES);
    case OpenError::BadMap: return "its rescue map cannot be read";
    case OpenError::Container: return "a disk image inside a container file, not a raw disk image";
    case OpenError::MissingPart: return "a file the disk image is made of is missing";
    case OpenError::DamagedContainer: return "a damaged disk image container";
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
    // With None the general text stays, as the name would leave empty brackets.
    if (error == OpenError::Container) {
        const ContainerFormat format = driveContainerFormat(driveNumber);
        if (format != ContainerFormat::None)
            text = std::string("a disk image in a container file (") + containerFormatName(format) +
                   "), not a raw disk image: it cannot be read directly yet";
    }
    if (error == OpenError::MissingPart) {
        const std::string part = driveContainerProblem(driveNumber);
        if (!part.empty()) text = missingPartText(part);
    }
    if (error == OpenError::DamagedContainer) {
        const char* name = containerFormatName(driveContainerFormat(driveNumber));
        const std::string why = driveContainerProblem(driveNumber);
        // An empty name falls back to "disk image"; Vhdx gives "a damaged VHDX container", then a
        // colon and the reason if known.
        text = std::string("a damaged ") + (*name ? name : "disk image") + " container";
        if (!why.empty()) text += ": " + why;
    }
    return text;
}

// An empty name would leave the text ending at its colon, so describeOpenError checks first.
std::string missingPartText(const std::string& name) { return "缺少镜像的组成文件：" + name; }

}  // namespace platform
