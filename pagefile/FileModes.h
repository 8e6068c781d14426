#pragma once

#include <sys/stat.h>

namespace dotmosaic {

// The process's umask, read without changing it (umask() can only read it by
// setting it, which for a moment gives every other thread's new files the
// wrong mode). `folder` is where a probe file may be made if /proc cannot
// tell.
mode_t currentUmask(int folder);

// Gives the file open on `fd` the owner and group of `old` where the process
// may (root; or a user setting a group of their own), then its permission
// bits. The owner goes first: a change of owner clears set-id bits. Returns 0
// or the error of the change of mode.
int copyOwnerAndMode(int fd, const struct stat& old);

} // namespace dotmosaic
