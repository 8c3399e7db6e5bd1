// Replacing installed files all or nothing. Every replacement is first copied beside its target
// (same folder, name + ".lumora-new") and checked; then each target is renamed to its backup
// (name + ".lumora-old") and the new copy renamed into its place. Renames within a folder are
// atomic and work on files that are loaded but not held open for writing. If any step fails,
// every original comes back from its backup.
//
// A journal file records what is being done before it is done, written whole to a temporary file
// and renamed over the old journal, so that a run that dies at any point (killed, power lost)
// leaves enough behind for the next run to finish the work or undo it:
//
//     lumora-update-journal 1
//     state staging | swapping | committed
//     <1 if the target existed, else 0> TAB <target path>      (one line per replacement)
//
// In "staging" and "swapping" a backup exists only if this run made it, so undoing is always
// possible: put every backup back, delete targets that did not exist before, delete the copies.
// "committed" means every target holds its new file; only the backups remain to be deleted.
#pragma once

#include <string>
#include <vector>

namespace qorvin::update {

struct Replacement {
  std::wstring src;
  std::wstring dst;       // a plain full path
  std::string checksum;   // "" for none; else the content id the new file must have
  int checksumKind = 0;
};

enum class SwapOutcome {
  kApplied,          // every target holds its new file; the journal says "committed"
  kRestored,         // a step failed and every original is back; no journal remains
  kBroken,           // a step failed and not every original could be put back; journal kept
};

enum class RecoveryOutcome {
  kNothing,      // no journal
  kRolledBack,   // an interrupted run was undone; the originals are back, the journal is gone
  kCommitted,    // an interrupted run had replaced every file; its backups are gone, the
                 // journal stays until the caller has finished the run
  kFailed,       // the journal is unreadable or the undo failed; everything is left as found
};

// How long a rename waits for a target that another process still holds.
inline constexpr unsigned kLockWaitMs = 5000;

// Replaces every `dst` with its `src` as described above.
SwapOutcome ReplaceAll(const std::vector<Replacement>& replacements, const std::wstring& journalPath);

// Looks for the journal of an interrupted run and brings the files back to a whole state. Every
// target named in the journal must be a plain full path inside `destRoot`, or nothing is done.
RecoveryOutcome RecoverInterrupted(const std::wstring& journalPath, const std::wstring& destRoot);

// After a committed run: deletes the backups that the journal names, then the journal.
void FinishJournal(const std::wstring& journalPath, const std::wstring& destRoot);

std::wstring StagedName(const std::wstring& dst);
std::wstring BackupName(const std::wstring& dst);

}  // namespace qorvin::update
