// Test helper: `cmake --install` of the build folder into a scratch prefix. cmake writes its
// manifest into the build folder, so installs from test processes running side by side take
// turns, each copying its manifest before the next install overwrites it.
#pragma once

#include "support/process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

// Installs one component of the build folder (every component when it is empty) under prefix,
// and copies the manifest of what was installed to manifest_copy.
inline ProcessResult install_build(const std::string &cmake, const std::string &build_root, const std::string &prefix,
                                   const std::string &component, const std::string &manifest_copy)
{
    const int lock = open((build_root + "/install_manifest.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    std::vector<std::string> argv = {cmake, "--install", build_root, "--prefix", prefix};
    if (!component.empty()) {
        argv.push_back("--component");
        argv.push_back(component);
    }
    ProcessResult result = run_process(argv, {{"DESTDIR", UNSET}}, 120);
    const std::string manifest =
        build_root + (component.empty() ? "/install_manifest.txt" : "/install_manifest_" + component + ".txt");
    const ProcessResult copied = run_process({"cp", manifest, manifest_copy});
    if (result.status == 0 && copied.status != 0) {
        result.status = copied.status;
        result.err += "couldn't copy " + manifest + ": " + copied.err;
    }
    if (lock >= 0)
        close(lock);
    return result;
}
