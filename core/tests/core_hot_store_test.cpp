// Hot games and the store folder move as the skin drives them through the core: lists fetched
// from the content server for the first and a switched category, and a move whose progress the
// skin polls until it is done.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core_test_support.h"
#include "script_members.h"
#include "test_paths.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

class CoreHotStoreTest : public ::testing::Test {
 protected:
  // COM is set up as a single-threaded apartment before each test and torn down after it, so the
  // core object and the message pumping in PumpUntil share this thread.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

// Searches every event recorded so far, so a match from an earlier category still counts.
// Arguments are stored in reverse order, so args[2] is the event name and args[1] is the game
// object whose gameid must equal id.
bool RaisedHotGame(const CoreHost& host, const wchar_t* id) {
  for (const SinkCall& call : host.Events()) {
    // Calls with fewer than three arguments cannot carry both a name and an object, so they are
    // skipped before args[2] is read.
    if (call.args.size() < 3 || BstrOf(*call.args[2].get()) != L"AddHotGame") continue;
    if (V_VT(call.args[1].get()) == VT_DISPATCH && GetScriptText(V_DISPATCH(call.args[1].get()), L"gameid") == id)
      return true;
  }
  return false;
}

LONG StateMember(CoreHost& host, const wchar_t* name) {
  unique_variant state;
  // -100 marks a failed call or a result that is not an object, which keeps it apart from the
  // states the test waits for, such as -1 and 3.
  if (host.Call(L"GETCHANGEFOLDERSTATE", state.put()) != S_OK || state.vt() != VT_DISPATCH) return -100;
  // _wtoi gives 0 for empty or non-numeric text, so a missing member reads as 0.
  return _wtoi(GetScriptText(V_DISPATCH(state.get()), name).c_str());
}

}  // namespace

TEST_F(CoreHotStoreTest, HotListsOfTheFirstAndASwitchedCategoryReachTheSkin) {
  HttpResponse one, three;
  // Each body assigns a variable named after its category, hot_1 or hot_3, that holds one game.
  // Only the game's gameid is checked.
  one.body = "var hot_1 = {\"games\":[{\"gameid\":\"61001\",\"name\":\"First\",\"game_type\":2}]};";
  three.body = "var hot_3 = {\"games\":[{\"gameid\":\"63001\",\"name\":\"Third\",\"game_type\":1}]};";
  CoreTestServer().Route("/hotjs/hot_1.js", one);
  CoreTestServer().Route("/hotjs/hot_3.js", three);
  CoreHost host;
  ASSERT_EQ(S_OK, host.Call(L"INIT", nullptr, I4(0)));
  ASSERT_EQ(S_OK, host.Call(L"STARTGETHOTGAME"));
  // The wait keeps dispatching messages so the finished download can reach the sink. It gives up
  // after 20 seconds.
  EXPECT_TRUE(PumpUntil([&] { return RaisedHotGame(host, L"61001"); }, 20000));
  ASSERT_EQ(S_OK, host.Call(L"CHANGEHOTGAMECLS", nullptr, I4(3)));
  EXPECT_TRUE(PumpUntil([&] { return RaisedHotGame(host, L"63001"); }, 20000));
  EXPECT_EQ(S_OK, host.Call(L"UNINIT"));
}

TEST_F(CoreHotStoreTest, TheConfiguredStoreMovesAndAnyOtherFolderIsRefused) {
  ScratchDir root(L"corestore");
  const std::wstring store = root / L"store", moved = root / L"moved";
  CreateDirectoryW(store.c_str(), nullptr);
  // A 5000-byte file gives the move something to copy and lets the test check that it arrives.
  ASSERT_TRUE(WriteFileBytes(store + L"\\game.bin", std::string(5000, 'g')));
  CoreHost host;
  unique_variant previous;
  // StorePath is a saved setting, so its current value is read first and put back at the end for
  // later tests.
  ASSERT_EQ(S_OK, host.Call(L"GETCONFIG", previous.put(), Bstr(L"StorePath"), Bstr(L"")));
  ASSERT_EQ(S_OK, host.Call(L"SETCONFIG", nullptr, Bstr(L"StorePath"), Bstr(store.c_str())));

  // A number where a folder path belongs is rejected, and so is asking for the state without a
  // result slot.
  EXPECT_EQ(E_INVALIDARG, host.Call(L"CHANGESTOREPATH", nullptr, I4(1), Bstr(moved.c_str())));
  EXPECT_EQ(E_INVALIDARG, host.Call(L"GETCHANGEFOLDERSTATE"));
  // A source that is not the configured store is accepted as a call. The move then ends in state
  // -1 with a non-empty error text.
  ASSERT_EQ(S_OK, host.Call(L"CHANGESTOREPATH", nullptr, Bstr((root / L"other").c_str()), Bstr(moved.c_str())));
  EXPECT_TRUE(PumpUntil([&] { return StateMember(host, L"state") == -1; }, 10000));
  {
    unique_variant state;
    ASSERT_EQ(S_OK, host.Call(L"GETCHANGEFOLDERSTATE", state.put()));
    ASSERT_EQ(VT_DISPATCH, state.vt());
    EXPECT_FALSE(GetScriptText(V_DISPATCH(state.get()), L"error").empty());
  }

  ASSERT_EQ(S_OK, host.Call(L"CHANGESTOREPATH", nullptr, Bstr(store.c_str()), Bstr(moved.c_str())));
  // Once the state is 3, the finished move reports copyprogress 1000 and updateprogress 1. The
  // file must exist under moved, and the old store folder must be gone.
  EXPECT_TRUE(PumpUntil([&] { return StateMember(host, L"state") == 3; }, 20000));
  EXPECT_EQ(1000, StateMember(host, L"copyprogress"));
  EXPECT_EQ(1, StateMember(host, L"updateprogress"));
  std::string bytes;
  EXPECT_TRUE(ReadFileBytes(moved + L"\\game.bin", &bytes));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(store.c_str()));
  (void)host.Call(L"SETCONFIG", nullptr, Bstr(L"StorePath"), Bstr(BstrOf(*previous.get()).c_str()));
}
