// The all-or-nothing replacement: a run replaces every file and leaves nothing behind, a failed
// step puts every original back, and the journal of a run that died at any point is undone (or,
// once committed, finished) by the next run.
#include <gtest/gtest.h>

#include "install_seal.h"
#include "replacement_journal.h"
#include "update_fixture.h"

using namespace qorvin::update;
using namespace qorvin::update::testing;
using qorvin::testing::ScratchDir;

namespace {

// A journal as the update program writes it, sealed by this install unless `sealed` is false.
void WriteJournalText(const std::wstring& path, const std::string& state,
                      const std::vector<std::pair<bool, std::wstring>>& entries, bool sealed = true) {
  // Builds the journal in the layout the header describes, with CRLF line ends. When a seal is
  // added, it is computed over exactly the header, state and entry lines written so far, and only
  // then appended as the last line.
  std::string text = "lumora-update-journal 1\r\nstate " + state + "\r\n";
  for (const auto& [existed, dst] : entries) {
    text += existed ? "1\t" : "0\t";
    // Each wide character is narrowed to one byte by plain conversion. Only paths whose characters
    // fit in one byte come through unchanged.
    text += std::string(dst.begin(), dst.end()) + "\r\n";
  }
  // The seal line comes after every entry. Cutting bytes off the end of the file therefore damages
  // the seal before it reaches any entry.
  if (sealed) text += "seal " + qorvin::trust::SealOf(text, true) + "\r\n";
  // An ASSERT inside this void helper only leaves the helper. The calling test goes on unless it
  // checks for a fatal failure itself.
  ASSERT_TRUE(Put(path, text));
}

}  // namespace

TEST(ReplacementJournal, ReplacesEveryFileAndLeavesNothingBehind) {
  ScratchDir dir(L"rj");
  const std::wstring root = dir / L"root";
  ASSERT_TRUE(Put(root + L"\\a.txt", "old a"));
  ASSERT_TRUE(Put(dir / L"src\\a.txt", "new a"));
  ASSERT_TRUE(Put(dir / L"src\\n.txt", "new n"));
  const std::wstring journal = dir / L"j";
  // a.txt exists beforehand. The folders deep\er are never made by the test, so a run that applies
  // n.txt must create them, and an undone run must leave no n.txt behind.
  const std::vector<Replacement> replacements = {
      {dir / L"src\\a.txt", root + L"\\a.txt", "", 0},
      {dir / L"src\\n.txt", root + L"\\deep\\er\\n.txt", "B7C6BB5E6A5A2F55C3BD1E4D2E3E7A3B74A5A0D8", 0}};
  // The second one carries a content id of the wrong kind: nothing may change.
  EXPECT_EQ(SwapOutcome::kRestored, ReplaceAll(replacements, journal));
  EXPECT_EQ("old a", Text(root + L"\\a.txt"));
  EXPECT_FALSE(Exists(root + L"\\deep\\er\\n.txt"));
  // The staged copy of a.txt is gone too, although only the second entry failed its check.
  EXPECT_FALSE(Exists(root + L"\\a.txt.lumora-new"));
  EXPECT_FALSE(Exists(journal));

  // Clearing the second checksum lets that entry pass. The first entry now gets a kind-1 id that
  // does not match its source, so the whole run must still be undone.
  std::vector<Replacement> good = replacements;
  good[1].checksum.clear();
  good[0].checksum = "D21A6F5FB1E7C8A47D2D0C1A4F0E30E0A3F3A39C";  // not the SHA-1 of "new a"
  good[0].checksumKind = 1;
  EXPECT_EQ(SwapOutcome::kRestored, ReplaceAll(good, journal));
  EXPECT_EQ("old a", Text(root + L"\\a.txt"));

  // With both checksums empty, no content check applies and the run must go through.
  good[0].checksum.clear();
  ASSERT_EQ(SwapOutcome::kApplied, ReplaceAll(good, journal));
  EXPECT_EQ("new a", Text(root + L"\\a.txt"));
  EXPECT_EQ("new n", Text(root + L"\\deep\\er\\n.txt"));
  EXPECT_EQ("old a", Text(root + L"\\a.txt.lumora-old"));  // kept until the run has finished
  // n.txt did not exist before the run, so no backup of it exists to delete. Only a.txt's backup
  // and the journal go.
  FinishJournal(journal, root);
  EXPECT_FALSE(Exists(root + L"\\a.txt.lumora-old"));
  // The target that did not exist before leaves no staged copy behind either.
  EXPECT_FALSE(Exists(root + L"\\deep\\er\\n.txt.lumora-new"));
  EXPECT_FALSE(Exists(journal));
}

TEST(ReplacementJournal, ATargetHeldOpenMakesTheRunPutEveryOriginalBack) {
  ScratchDir dir(L"rj");
  const std::wstring root = dir / L"root";
  ASSERT_TRUE(Put(root + L"\\a.txt", "old a"));
  ASSERT_TRUE(Put(root + L"\\b.txt", "old b"));
  ASSERT_TRUE(Put(dir / L"src\\a.txt", "new a"));
  ASSERT_TRUE(Put(dir / L"src\\b.txt", "new b"));
  // Only FILE_SHARE_READ is granted, not FILE_SHARE_DELETE. While this handle is open, b.txt
  // cannot be renamed to its backup, so the second swap fails, possibly after a.txt has already
  // been swapped.
  HANDLE held = CreateFileW((root + L"\\b.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  const std::wstring journal = dir / L"j";
  EXPECT_EQ(SwapOutcome::kRestored,
            ReplaceAll({{dir / L"src\\a.txt", root + L"\\a.txt", "", 0},
                        {dir / L"src\\b.txt", root + L"\\b.txt", "", 0}},
                       journal));
  // The handle is closed only after ReplaceAll has returned, so the file stays held for the whole
  // run.
  CloseHandle(held);
  EXPECT_EQ("old a", Text(root + L"\\a.txt"));
  EXPECT_EQ("old b", Text(root + L"\\b.txt"));
  // Whether or not a.txt was swapped before b.txt failed, no backup or staged copy of either may
  // remain.
  for (const wchar_t* leftover : {L"\\a.txt.lumora-old", L"\\a.txt.lumora-new", L"\\b.txt.lumora-new"}) {
    EXPECT_FALSE(Exists(root + leftover)) << leftover;
  }
  EXPECT_FALSE(Exists(journal));
}

TEST(ReplacementJournal, TheNextRunUndoesOrFinishesAnInterruptedOne) {
  struct Case {
    const char* name;
    std::string state;
    std::vector<std::pair<const wchar_t*, const char*>> before;  // file -> content
    RecoveryOutcome outcome;
    std::vector<std::pair<const wchar_t*, const char*>> after;   // null content: must not exist
  };
  // Each case is the set of files a run leaves when it dies at one point. The journal always lists
  // a and b as existing before and n as new.
  const Case cases[] = {
      {"died while copying", "staging",
       {{L"a", "old a"}, {L"a.lumora-new", "new a"}, {L"n.lumora-new", "new"}},
       RecoveryOutcome::kRolledBack,
       {{L"a", "old a"}, {L"n", nullptr}, {L"a.lumora-new", nullptr}, {L"n.lumora-new", nullptr}}},
      {"died between two renames of one file", "swapping",
       {{L"a", "new a"}, {L"a.lumora-old", "old a"}, {L"b.lumora-old", "old b"},
        {L"b.lumora-new", "new b"}, {L"n.lumora-new", "new"}},
       RecoveryOutcome::kRolledBack,
       {{L"a", "old a"}, {L"b", "old b"}, {L"n", nullptr}, {L"b.lumora-new", nullptr},
        {L"a.lumora-old", nullptr}}},
      {"died after the last rename", "swapping",
       {{L"a", "new a"}, {L"a.lumora-old", "old a"}, {L"b", "new b"}, {L"b.lumora-old", "old b"},
        {L"n", "new"}},
       RecoveryOutcome::kRolledBack,
       {{L"a", "old a"}, {L"b", "old b"}, {L"n", nullptr}}},
      {"died after committing", "committed",
       {{L"a", "new a"}, {L"a.lumora-old", "old a"}, {L"b", "new b"}, {L"n", "new"}},
       RecoveryOutcome::kCommitted,
       {{L"a", "new a"}, {L"b", "new b"}, {L"n", "new"}, {L"a.lumora-old", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir(L"rj");
    const std::wstring root = dir / L"root";
    for (const auto& [file, content] : c.before) {
      ASSERT_TRUE(Put(root + L"\\" + file, content));
    }
    // In the staging case b's copy was never made and b was never touched, so its original is set
    // up here rather than in the table.
    if (c.state == "staging") {
      ASSERT_TRUE(Put(root + L"\\b", "old b"));
    }
    const std::wstring journal = dir / L"j";
    // Because n is marked as not existing before, undoing must delete n wherever the run had
    // already put it in place.
    WriteJournalText(journal, c.state, {{true, root + L"\\a"}, {true, root + L"\\b"}, {false, root + L"\\n"}});
    EXPECT_EQ(c.outcome, RecoverInterrupted(journal, root));
    for (const auto& [file, content] : c.after) {
      // Text returns "<missing>" for an absent file, so a null content in the table checks that
      // the file does not exist.
      EXPECT_EQ(content ? content : "<missing>", Text(root + L"\\" + file)) << std::string(file, file + wcslen(file));
    }
    // Only the committed case keeps its journal, for the caller to finish. Every rolled-back
    // journal must be gone.
    EXPECT_EQ(c.outcome == RecoveryOutcome::kCommitted, Exists(journal));
  }
}

TEST(ReplacementJournal, AJournalThatIsCutOrNamesFilesOutsideTheInstallIsNotActedOn) {
  ScratchDir dir(L"rj");
  const std::wstring root = dir / L"root";
  ASSERT_TRUE(Put(root + L"\\a", "new a"));
  ASSERT_TRUE(Put(root + L"\\a.lumora-old", "old a"));
  ASSERT_TRUE(Put(dir / L"outside", "keep"));
  const std::wstring journal = dir / L"j";
  // With no journal file at all, recovery reports kNothing and touches nothing.
  EXPECT_EQ(RecoveryOutcome::kNothing, RecoverInterrupted(journal, root));
  // The first entry names a file outside root and is marked new, which an undo would delete.
  // Although the second entry is valid, the whole journal is refused.
  WriteJournalText(journal, "swapping", {{false, dir / L"outside"}, {true, root + L"\\a"}});
  EXPECT_EQ(RecoveryOutcome::kFailed, RecoverInterrupted(journal, root));
  // A path that starts with root but climbs out with ".." is refused the same way.
  WriteJournalText(journal, "swapping", {{true, root + L"\\..\\outside"}});
  EXPECT_EQ(RecoveryOutcome::kFailed, RecoverInterrupted(journal, root));
  // An empty target is not a full path inside root.
  WriteJournalText(journal, "swapping", {{true, L""}});
  EXPECT_EQ(RecoveryOutcome::kFailed, RecoverInterrupted(journal, root));
  // kFailed leaves everything as found. The outside file survives, a is not restored from its
  // backup, and the journal itself stays.
  EXPECT_EQ("keep", Text(dir / L"outside"));
  EXPECT_EQ("new a", Text(root + L"\\a"));
  EXPECT_TRUE(Exists(journal));
}

// A journal this install did not seal (planted, or with its seal cut off or changed) is deleted
// and nothing it names is undone or removed.
TEST(ReplacementJournal, AJournalWithoutTheInstallsSealIsDeletedUnread) {
  ScratchDir dir(L"rj");
  const std::wstring root = dir / L"root";
  const std::wstring journal = dir / L"j";
  // Three ways a journal can lack a valid seal: no seal line, a seal computed over other text, and
  // a sealed journal cut short.
  for (const char* how : {"unsealed", "seal of other text", "cut"}) {
    SCOPED_TRACE(how);
    ASSERT_TRUE(Put(root + L"\\a", "new a"));
    ASSERT_TRUE(Put(root + L"\\a.lumora-old", "old a"));
    const std::string body = "lumora-update-journal 1\r\nstate swapping\r\n1\t" +
                             std::string(root.begin(), root.end()) + "\\a\r\n";
    if (std::string(how) == "unsealed") {
      ASSERT_TRUE(Put(journal, body));
    } else if (std::string(how) == "seal of other text") {
      ASSERT_TRUE(Put(journal, body + "seal " + qorvin::trust::SealOf("other", true) + "\r\n"));
    } else {
      const std::string sealed = body + "seal " + qorvin::trust::SealOf(body, true) + "\r\n";
      // Dropping the last five bytes removes the CRLF and the end of the seal, leaving a seal that
      // does not match.
      ASSERT_TRUE(Put(journal, sealed.substr(0, sealed.size() - 5)));
    }
    // Unlike a sealed journal that names bad paths, an unsealed one is reported as if there were
    // none, and it is deleted.
    EXPECT_EQ(RecoveryOutcome::kNothing, RecoverInterrupted(journal, root));
    EXPECT_FALSE(Exists(journal));
    // The backup is still there, so the "swapping" state the planted journal names was not undone.
    EXPECT_EQ("new a", Text(root + L"\\a"));
    EXPECT_EQ("old a", Text(root + L"\\a.lumora-old"));
  }
}
