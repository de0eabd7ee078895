/*
 * Serves one open disc image as a read-only FUSE folder holding a single file of the image's
 * logical bytes. The callbacks reach the image through the MountedImage in the FUSE context's
 * private data, which must therefore outlive the mount. Attribute lookups, opens and reads first
 * match the path against its file name; reads then go through readDiscImageChecked.
 */
#include "mount/image_file_system.h"

#include <cerrno>
#include <cstring>

#include "image/compressed_format.h"
#include "image/part_set.h"

namespace tarnwick {
namespace {

MountedImage& mounted() { return *static_cast<MountedImage*>(fuse_get_context()->private_data); }

// FUSE paths start at the mount's root, so "/game.wud" matches the name "game.wud" once the slash
// is skipped.
bool isTheFile(const char* path) { return path[0] == '/' && mounted().fileName == path + 1; }

timespec toTimespec(const std::int64_t (&time)[2]) {
  timespec result{};
  result.tv_sec = static_cast<time_t>(time[0]);
  result.tv_nsec = static_cast<long>(time[1]);
  return result;
}

void* initialize(fuse_conn_info* connection, fuse_config* config) {
  // The image never changes under the mount: the kernel may keep what it read.
  config->kernel_cache = 1;
  // In seconds: for an hour the kernel may reuse names and attributes without asking again.
  config->entry_timeout = config->attr_timeout = 3600;
  connection->max_readahead = 1u << 20;
  // FUSE makes this result the private data of later calls, so mounted() depends on it.
  return fuse_get_context()->private_data;
}

int getAttributes(const char* path, struct stat* status, fuse_file_info*) {
  std::memset(status, 0, sizeof *status);
  const MountedImage& image = mounted();
  status->st_atim = toTimespec(image.times.accessed);
  status->st_mtim = toTimespec(image.times.modified);
  status->st_ctim = toTimespec(image.times.changed);
  status->st_uid = fuse_get_context()->uid;
  status->st_gid = fuse_get_context()->gid;
  if (std::strcmp(path, "/") == 0) {
    status->st_mode = S_IFDIR | 0555;
    status->st_nlink = 2;
    return 0;
  }
  if (!isTheFile(path)) return -ENOENT;
  status->st_mode = S_IFREG | 0444;
  status->st_nlink = 1;
  status->st_size = image.image->logicalSize;
  status->st_blksize = kWriterBlockSize;  // the unit the image is stored in
  // Counted in 512-byte units whatever st_blksize says, rounded up: 513 bytes take 2.
  status->st_blocks = (image.image->logicalSize + 511) / 512;
  return 0;
}

int readFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  // Offset 0 in these calls has FUSE collect the whole listing in one pass, so the offset argument
  // goes unused.
  fill(buffer, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
  fill(buffer, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
  fill(buffer, mounted().fileName.c_str(), nullptr, 0, FUSE_FILL_DIR_PLUS);
  return 0;
}

int openFile(const char* path, fuse_file_info* file) {
  if (!isTheFile(path)) return -ENOENT;
  if ((file->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  file->keep_cache = 1;
  return 0;
}

// A read that touches damage fails whole: a program reading a raw dump must never get bytes
// that are not the image's.
int readFile(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
  if (!isTheFile(path)) return -ENOENT;
  const DiscImage* image = mounted().image;
  // Reading at or past the end is end of file, not an error, and leaves a positive remainder for
  // the next step.
  if (offset >= image->logicalSize) return 0;
  // Cut to the image's end first, so that a short count below means failure: with 100 bytes left,
  // a request for 4096 wants 100.
  auto wanted = static_cast<std::uint32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), image->logicalSize - offset));
  ImageRead read = readDiscImageChecked(image, buffer, wanted, offset);
  if (read.count != wanted) return -EIO;
  return static_cast<int>(wanted);
}

int fileSystemStatus(const char*, struct statvfs* status) {
  std::memset(status, 0, sizeof *status);
  std::int64_t size = mounted().image->logicalSize;
  status->f_bsize = status->f_frsize = kWriterBlockSize;  // the unit the image is stored in
  status->f_blocks = static_cast<fsblkcnt_t>((size + kWriterBlockSize - 1) / kWriterBlockSize);
  status->f_files = 2;  // the folder and the file; nothing is free, nothing can be added
  status->f_namemax = 255;
  status->f_flag = ST_RDONLY | ST_NOSUID;
  return 0;
}

fuse_operations makeOperations() {
  fuse_operations operations{};
  operations.init = initialize;
  operations.getattr = getAttributes;
  operations.readdir = readFolder;
  operations.open = openFile;
  operations.read = readFile;
  operations.statfs = fileSystemStatus;
  return operations;
}

}  // namespace

const fuse_operations& imageFileSystem() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for the mount.
  static const fuse_operations operations = makeOperations();
  return operations;
}

std::string mountedFileName(const std::string& imagePath, bool partSet) {
  return imageStem(imagePath, partSet) + ".wud";
}

}  // namespace tarnwick
