#pragma once

#include <QString>

// The user's runtime folder: the console's lock file and the local socket of its DDE service are
// there, and clients such as nbdde look for that socket there. It is $XDG_RUNTIME_DIR when that
// holds an absolute path, else "<temp>/runtime-<user>" (TMPDIR or /tmp), the folder Qt falls
// back to. Console and clients pick it the same way, so that they meet without
// XDG_RUNTIME_DIR (runuser, cron, an init script) as well as with it.
//
// Only a folder of this user's own that nobody else may enter can hold them: a lock or socket in
// another's folder could be taken over or spied on.

// The folder, whether it exists or not.
QString RuntimeFolder();
// Whether the folder came from $XDG_RUNTIME_DIR (false: the fallback).
bool RuntimeFolderFromEnvironment();

// Makes the folder ready: a missing one is created with mode 0700. Returns why it cannot be used
// (no folder, another user's, open to others, not writable, cannot be created), or nothing.
QString PrepareRuntimeFolder();
// The same judgement, without creating anything: a missing folder is fine when it can be made.
QString RuntimeFolderProblem();
