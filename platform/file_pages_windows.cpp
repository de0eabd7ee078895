#include "platform/file_pages.h"

#include <cerrno>

namespace tarnwick {

// No file system of Windows keeps a file in memory alone (fileLivesInMemory): nothing to take.
int mapFilePages(PlatformFile, std::int64_t, FilePageView*) { return ENOTSUP; }
int takeFilePages(const FilePageView&, std::int64_t, std::int64_t) { return ENOTSUP; }
void unmapFilePages(FilePageView* view) { *view = FilePageView{}; }
int releaseFilePages(PlatformFile, std::int64_t, std::int64_t) { return ENOTSUP; }
int lengthenFile(PlatformFile, std::int64_t) { return ENOTSUP; }

}  // namespace tarnwick
