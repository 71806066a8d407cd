#pragma once
// Downloaded programs: checked against the maker's OpenPGP keyring before
// they may run, and run from the very file that was checked.

#include <map>
#include <string>

namespace telvano::platform {

// Runs `gpgv --keyring KEYRING SIGNATURE FILE` and waits for it: true only
// when the detached signature is good and made by a key of the keyring.
bool VerifyDetachedSignature(const std::string& file, const std::string& signature, const std::string& keyring,
                             std::string* reason, const std::string& gpgv = "gpgv");

// Starts the program in `file` (made executable for its owner first) with
// `extraEnv` added to this process's environment, without waiting for it.
// The child runs from an open descriptor of the file, so the caller may
// delete the file as soon as this returns.
bool StartFileDetached(const std::string& file, const std::map<std::string, std::string>& extraEnv,
                       std::string* reason);

// A new folder below `parent` that only this user can enter (mkdtemp), for
// files that are checked and then run; empty when it cannot be made.
std::string MakePrivateFolder(const std::string& parent);

}  // namespace telvano::platform
