// The install's seal on the files that tell the update program what to run and copy: the update
// instruction file ("Qorvinia.ini") and the update program's journal. Both live in the download
// engine's folder, where other files arrive from the network, so the update program believes one
// only when it carries a keyed hash (HMAC-SHA-256) made with this install's secret: a planted
// file has no valid seal and is refused.
//
// The secret is 32 random bytes, kept as hex in "%APPDATA%\Qorvinia\Config\UpdateSeal.key", a
// folder no download is ever placed in. The game box core creates it the first time it writes
// instructions; the update program only reads it.
//
// An instruction file's seal is the value "BasicInfo"/"Seal": the hash of every line of the
// sections "BasicInfo", "PackInstall" and "FileReplace" (the seal's own line left out), as the
// wide profile functions read them, in file order. Whoever changes the file afterwards seals it
// again.
#pragma once

#include <string>
#include <vector>

namespace qorvin::trust {

// Every "key=value" line of an ini file's section as the wide profile functions give it, in
// file order (sections of up to 16 MB of text).
std::vector<std::wstring> ProfileSectionLines(const std::wstring& iniPath, const wchar_t* section);

// The secret's file; "" when the application-data folder is unknown.
std::wstring InstallSecretPath();

// The hex HMAC-SHA-256 of `text` under the install's secret; "" when there is no secret (and
// `create` is false, or it could not be made).
std::string SealOf(const std::string& text, bool create);

// Whether `seal` is the seal of `text` (compared in constant time); false without a secret.
bool SealMatches(const std::string& text, const std::string& seal);

// Seals an instruction file (creating the secret if needed); false when it could not.
bool SealInstructionFile(const std::wstring& iniPath);

// Whether an instruction file carries a valid seal.
bool InstructionFileSealed(const std::wstring& iniPath);

}  // namespace qorvin::trust
