// A file that this run created, removed again when the run fails before writing to it, so that a
// failed run leaves behind no empty file it made.
//
// A command confines itself before most of its failures are known (a damaged key, an INPUT that is
// no ciphertext, a full disk), and a confined process can remove nothing. So the removal is left
// with a small process of its own, forked before confinement, that does only this: it waits on a
// pipe, and on the word to remove, removes the file by the name it was made under (relative to its
// directory, opened at the start), only while that name is still that file and the file is still
// empty. The end of the run sends the word (or closes the pipe, which keeps the file) and waits for
// the process to be done, so that the file is gone by the time the command's error line is
// printed. A run killed outright leaves the file, as a closed pipe says nothing.
#pragma once

#include <sys/types.h>

#include <string>

#include "io/file_descriptor.hpp"

namespace vandrel {

class CreatedFile {
 public:
  // Nothing to take back: a file that was there before, or a descriptor the process was given.
  CreatedFile() = default;
  // Watches the file at `path`, just created and open as `file` (its identity is taken from it).
  // Best effort: where no process or pipe can be had (a process limit, no memory), or the file is
  // not a regular one, nothing is watched and nothing will be taken back.
  static CreatedFile watch(const std::string& path, const FileDescriptor& file);

  ~CreatedFile();
  CreatedFile(CreatedFile&& other) noexcept;
  CreatedFile& operator=(CreatedFile&& other) noexcept;
  CreatedFile(const CreatedFile&) = delete;
  CreatedFile& operator=(const CreatedFile&) = delete;

  // The run succeeded, or wrote to the file: it stays whatever happens next.
  void keep();
  // Removes the file if it is still empty and still under its name; then this watches nothing.
  void take_back();

  // The descriptors the watch holds in this process, which confinement must keep open.
  int descriptor() const { return to_watcher_.get(); }
  int answer_descriptor() const { return from_watcher_.get(); }

 private:
  CreatedFile(FileDescriptor to_watcher, FileDescriptor from_watcher)
      : to_watcher_(std::move(to_watcher)), from_watcher_(std::move(from_watcher)) {}
  // Tells the watcher `word` and waits until it has ended.
  void finish(char word);

  FileDescriptor to_watcher_{-1};
  FileDescriptor from_watcher_{-1};
};

}  // namespace vandrel
