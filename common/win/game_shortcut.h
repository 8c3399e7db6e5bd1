// Where a game's shortcut goes. A shortcut named after a game ("<name>.lnk" on the desktop, or in
// the temporary folder for a drag) must never replace a file of that name that this system did
// not make: the user's own shortcut of another program keeps its name, and the game's shortcut
// takes the next free numbered name instead. This system knows a shortcut as its own by what it
// holds: it starts the program that makes such shortcuts with "-gameid <the game's id>".
//
// Threads: the calling thread must have COM initialised (the shell link object is in-process).
#pragma once

#include <string>

namespace qorvin {

// Whether the shortcut file at `path` starts `program` (compared without case, in long form) with
// arguments that carry "-gameid" followed by `gameId`.
bool IsOwnGameShortcut(const std::wstring& path, const std::wstring& program, const std::wstring& gameId);

// Finds and claims the path for the shortcut `name` of game `gameId` in `folder`: "<name>.lnk"
// when no file of that name exists, when it is empty (a claim left behind) or when it is this
// system's own shortcut of that game (it is written over); otherwise "<name> (2).lnk",
// "<name> (3).lnk" and so on, under the same rule. A name no file has yet is created at once as
// an empty file, so nothing made meanwhile by someone else is written over; `*created` then says
// so (the caller removes the file when writing the shortcut fails). Returns "" when none of the
// first 99 names can be had.
std::wstring ClaimGameShortcutPath(const std::wstring& folder, const std::wstring& name, const std::wstring& program,
                                   const std::wstring& gameId, bool* created);

}  // namespace qorvin
