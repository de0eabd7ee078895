// tarnwick-mount IMAGE FOLDER [-f] [-o OPTIONS]: the image's logical bytes as one read-only
// raw file in FOLDER, for programs that read only raw dumps.
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/part_set.h"
#include "mount/image_file_system.h"
#include "platform/file.h"

using namespace tarnwick;

namespace {

// Readers of the mounted file are served in parallel, up to this many at once.
constexpr unsigned kMaxReaderThreads = 16;
constexpr unsigned kIdleReaderThreads = 4;

void printUsage() {
  std::printf("Usage: tarnwick-mount <game.qpk/game.wud/game_part1.wud> <folder> [-f] [-o options]\n"
              "Shows the image's logical bytes as one read-only file <stem>.wud in the folder.\n"
              "-f    stay in the foreground (Ctrl-C unmounts); unmount otherwise with fusermount3 -u <folder>\n");
}

// Mounts, serves until unmounted (fusermount3 -u, or Ctrl-C or SIGTERM in the foreground),
// and returns the exit status: 0 after a clean unmount, 1 when the folder cannot be mounted.
int serveImage(int argc, char** argv, MountedImage* mounted) {
  fuse_args arguments = FUSE_ARGS_INIT(argc, argv);
  fuse_cmdline_opts options{};
  if (fuse_parse_cmdline(&arguments, &options) != 0 || options.mountpoint == nullptr) {
    printUsage();
    fuse_opt_free_args(&arguments);
    return 1;
  }
  int status = 1;
  fuse* fileSystem = fuse_new(&arguments, &imageFileSystem(), sizeof(fuse_operations), mounted);
  if (fileSystem != nullptr && fuse_mount(fileSystem, options.mountpoint) == 0) {
    if (fuse_daemonize(options.foreground) == 0 && fuse_set_signal_handlers(fuse_get_session(fileSystem)) == 0) {
      int ended;
      if (options.singlethread) {
        ended = fuse_loop(fileSystem);
      } else {
        fuse_loop_config* loop = fuse_loop_cfg_create();
        fuse_loop_cfg_set_max_threads(loop, kMaxReaderThreads);
        fuse_loop_cfg_set_idle_threads(loop, kIdleReaderThreads);
        ended = fuse_loop_mt(fileSystem, loop);
        fuse_loop_cfg_destroy(loop);
      }
      // The loop ends with the signal's number when a stop signal unmounts: a clean end.
      status = ended == 0 || ended == SIGINT || ended == SIGTERM || ended == SIGHUP ? 0 : 1;
      fuse_remove_signal_handlers(fuse_get_session(fileSystem));
    }
    fuse_unmount(fileSystem);
  }
  if (fileSystem != nullptr) fuse_destroy(fileSystem);
  std::free(options.mountpoint);
  fuse_opt_free_args(&arguments);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The image is the first argument that is neither an option nor an option's value; the
  // rest goes to FUSE as it is.
  // The next such argument is the mount point.
  std::vector<char*> fuseArguments = {argv[0]};
  const char* imagePath = nullptr;
  const char* mountPoint = nullptr;
  for (int i = 1; i < argc; ++i) {
    bool takesValue = std::strcmp(argv[i], "-o") == 0;
    if (imagePath == nullptr && argv[i][0] != '-') {
      imagePath = argv[i];
      continue;
    }
    if (mountPoint == nullptr && argv[i][0] != '-') mountPoint = argv[i];
    fuseArguments.push_back(argv[i]);
    if (takesValue && i + 1 < argc) fuseArguments.push_back(argv[++i]);
  }
  if (imagePath == nullptr || mountPoint == nullptr) {
    printUsage();
    return 1;
  }
  // FUSE would mount over a file as well; the image's file belongs in a folder.
  if (!isFolder(mountPoint)) {
    std::printf("Unable to mount on \"%s\": it is not an existing folder\n", mountPoint);
    return 1;
  }
  MountedImage mounted;
  OpenedImage opened = openImageByName(imagePath);
  bool partSet = opened.partSet;
  int error = opened.failure.systemError;
  mounted.image = opened.image.release();
  if (mounted.image == nullptr) {
    std::printf("Unable to open image \"%s\"%s%s\n", imagePath, error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
    return 1;
  }
  if (int timesError = queryFileTimes(imagePath, &mounted.times)) {
    std::printf("Unable to read the times of \"%s\": %s\n", imagePath, std::strerror(timesError));
    return 1;
  }
  mounted.fileName = mountedFileName(imagePath, partSet);
  // Read-only, and the file belongs to whoever mounted it.
  static char readOnly[] = "-oro,default_permissions,fsname=tarnwick,subtype=tarnwick";
  fuseArguments.push_back(readOnly);
  int status = serveImage(static_cast<int>(fuseArguments.size()), fuseArguments.data(), &mounted);
  closeDiscImage(mounted.image);
  return status;
}
