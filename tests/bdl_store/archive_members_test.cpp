// Archive members: member copies reused across expansions of one parent, the lineage and
// expansion state, the parent checks, and deleting members ahead of their parent (the copy delete
// the warehouse runs).
#include "bdl_store/archive_members.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bdl_store/local_artifacts.hpp"
#include "library_rows_support.hpp"

namespace telvo::bdl_store::test {
namespace {

const std::string kT1 = "2026-04-01T00:00:00.000Z";
const std::string kT2 = "2026-04-02T00:00:00.000Z";

ExpandedArchiveMember member(const std::string& path, char digit, std::uint64_t size = 10) {
  return {path, "expanded/cpy-a/" + path, "/store/expanded/cpy-a/" + path, sha(digit), size};
}

class ArchiveMembersTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    add_item(raw(), "whi-1", "downloaded_material");
    add_artifact(raw(), sha('a'));
    add_copy(raw(), "cpy-a", sha('a'), "whi-1", "a.zip");
    parent_ = ArtifactCopy{"cpy-a", "whi-1", sha('a'), "a.zip", "/store/a.zip",
                           CopyRole::Original, "t0"};
  }

  std::vector<ArchiveMember> members() {
    auto listed = list_archive_members(store(), "cpy-a");
    EXPECT_EQ(outcome(listed), "ok");
    return listed.value_or(std::vector<ArchiveMember>{});
  }

  std::string expansion() {
    return text("SELECT state||' '||COALESCE(error_code,'-')||' '||updated_at||' '||"
                "substr(parent_sha256,8,1) FROM archive_expansions WHERE parent_copy_id='cpy-a'");
  }

  std::string counts() {
    return text("SELECT (SELECT count(*) FROM local_artifacts)||' '||"
                "(SELECT count(*) FROM artifact_copies)||' '||"
                "(SELECT count(*) FROM archive_members)||' '||"
                "(SELECT count(*) FROM archive_expansions)");
  }

  // Points the parent copy at new content, as a rebound library file does.
  void replace_parent_content(char digit) {
    add_artifact(raw(), sha(digit));
    exec_sql(raw(), "UPDATE artifact_copies SET artifact_sha256='" + sha(digit) +
                        "' WHERE copy_id='cpy-a'");
    parent_.artifact_sha256 = sha(digit);
  }

  ArtifactCopy parent_;
};

TEST_F(ArchiveMembersTest, ReExpandingKeepsMemberIds) {
  ASSERT_EQ(outcome(record_archive_member_copies(
                store(), parent_, {member("b/2.txt", '2'), member("a/1.txt", '1')}, kT1)),
            "ok");
  const std::vector<ArchiveMember> first = members();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].member_path, "a/1.txt");  // by member path, not by copy id
  const std::string nanos = first[0].copy_id.substr(8, first[0].copy_id.rfind('-') - 8);
  EXPECT_EQ(first[0].copy_id, "cpy-zip-" + nanos + "-1");
  EXPECT_EQ(first[1].copy_id, "cpy-zip-" + nanos + "-0");
  EXPECT_EQ(expansion(), "expanded - " + kT1 + " a");
  EXPECT_EQ(text("SELECT inspection_state||' '||suggested_file_name||' '||size_bytes "
                 "FROM local_artifacts WHERE artifact_sha256='" + sha('1') + "'"),
            "inspected a/1.txt 10");

  // The same expansion again: same copies, no new artifacts.
  const std::string once = counts();
  ASSERT_EQ(outcome(record_archive_member_copies(
                store(), parent_, {member("b/2.txt", '2'), member("a/1.txt", '1')}, kT2)),
            "ok");
  EXPECT_EQ(members(), first);
  EXPECT_EQ(counts(), once);
  EXPECT_EQ(expansion(), "expanded - " + kT2 + " a");

  // New parent content: the surviving member follows it under its old id, the dropped member's
  // copy goes (its file went with the expansion it replaced), a new member gets a new id at its
  // position.
  replace_parent_content('b');
  add_artifact(raw(), sha('3'), "untrusted", 99);
  ExpandedArchiveMember moved = member("a/1.txt", '3');
  moved.relative_path = "expanded/cpy-a/a/one.txt";
  moved.stored_path = "/store/new/a/1.txt";
  ASSERT_EQ(outcome(record_archive_member_copies(store(), parent_,
                                                 {moved, member("c/4.txt", '4')}, kT2)),
            "ok");
  const std::vector<ArchiveMember> second = members();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0], (ArchiveMember{first[0].copy_id, "a/1.txt", "/store/new/a/1.txt", sha('3'),
                                      sha('b')}));
  EXPECT_EQ(second[1].member_path, "c/4.txt");
  EXPECT_EQ(second[1].copy_id.substr(second[1].copy_id.rfind('-')), "-1");
  EXPECT_EQ(second[1].parent_sha256, sha('b'));
  EXPECT_EQ(text("SELECT count(*) FROM artifact_copies WHERE copy_id='" + first[1].copy_id + "'"), "0");
  EXPECT_EQ(text("SELECT relative_path FROM artifact_copies WHERE copy_id='" + first[0].copy_id +
                 "'"),
            "expanded/cpy-a/a/one.txt");
  // An artifact that existed keeps its row.
  EXPECT_EQ(text("SELECT inspection_state||' '||size_bytes FROM local_artifacts "
                 "WHERE artifact_sha256='" + sha('3') + "'"),
            "untrusted 99");
  EXPECT_EQ(expansion(), "expanded - " + kT2 + " b");
}

TEST_F(ArchiveMembersTest, ExpansionStates) {
  struct Case {
    std::string name;
    std::string state;
    std::string outcome;
    std::string expansion;
  };
  const std::vector<Case> cases = {
      {"expanded is not for this call", "expanded", "invalid download event: archive state", "<no row>"},
      {"failed", "failed", "ok", "failed telvo.library.x " + kT1 + " a"},
      {"cancelled", "cancelled", "ok", "cancelled telvo.library.x " + kT1 + " a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(set_archive_expansion_state(store(), parent_, c.state, "telvo.library.x",
                                                  kT1)),
              c.outcome);
    EXPECT_EQ(expansion(), c.expansion);
  }
  // An empty member list still marks the parent expanded, clearing the error code.
  ASSERT_EQ(outcome(record_archive_member_copies(store(), parent_, {}, kT2)), "ok");
  EXPECT_EQ(expansion(), "expanded - " + kT2 + " a");
  EXPECT_TRUE(members().empty());
}

TEST_F(ArchiveMembersTest, RefusalsLeaveTheStoreUnchanged) {
  ASSERT_EQ(outcome(record_archive_member_copies(store(), parent_, {member("a", '1')}, kT1)),
            "ok");
  const std::string before = counts();
  const std::string state = expansion();

  ArtifactCopy moved = parent_;
  moved.stored_path = "/elsewhere/a.zip";
  ArtifactCopy other_item = parent_;
  other_item.warehouse_item_id = "whi-2";
  ArtifactCopy stale = parent_;
  stale.artifact_sha256 = sha('f');
  const std::string changed = "invalid download event: archive parent changed";
  struct Case {
    std::string name;
    ArtifactCopy parent;
    std::vector<ExpandedArchiveMember> members;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"stored path differs", moved, {}, changed},
      {"item differs", other_item, {}, changed},
      {"digest differs", stale, {}, changed},
      {"size of 2^63", parent_, {member("b", '2'), member("c", '3', 1ull << 63)},
       "invalid download event: archive member size"},
      {"relative path of another copy", parent_,
       {{"z", "a.zip", "/store/z", sha('4'), 1}},
       "BDL store failed: UNIQUE constraint failed: artifact_copies.warehouse_item_id, "
       "artifact_copies.relative_path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(record_archive_member_copies(store(), c.parent, c.members, kT2)),
              c.outcome);
    EXPECT_EQ(counts(), before);
    EXPECT_EQ(expansion(), state);
  }
  // The state recording checks only the copy id and digest.
  EXPECT_EQ(outcome(set_archive_expansion_state(store(), moved, "failed", "e", kT2)), "ok");
  EXPECT_EQ(outcome(set_archive_expansion_state(store(), stale, "failed", "e", kT2)), changed);

  exec_sql(raw(), "UPDATE artifact_copies SET role='generated_vpm' WHERE copy_id='cpy-a'");
  EXPECT_EQ(outcome(record_archive_member_copies(store(), parent_, {}, kT2)), changed);
}

TEST_F(ArchiveMembersTest, MembersAreDeletedAheadOfTheirParent) {
  ASSERT_EQ(outcome(record_archive_member_copies(
                store(), parent_, {member("a", '1'), member("b", '2')}, kT1)),
            "ok");
  // A parent that members still name cannot go.
  EXPECT_EQ(outcome(delete_artifact_copy(store(), "cpy-a")),
            "BDL store failed: FOREIGN KEY constraint failed");
  EXPECT_FALSE(raw().exec("DELETE FROM artifact_copies WHERE copy_id='cpy-a'").has_value());
  // Deleting a member's copy takes its lineage row with it.
  for (const ArchiveMember& m : members()) EXPECT_EQ(*delete_artifact_copy(store(), m.copy_id), true);
  EXPECT_TRUE(members().empty());
  EXPECT_EQ(counts(), "3 1 0 1");
  // Nothing names the parent any more; its own delete cascades to its expansion row.
  EXPECT_EQ(*delete_artifact_copy(store(), "cpy-a"), true);
  EXPECT_EQ(counts(), "3 0 0 0");
}

TEST_F(ArchiveMembersTest, AMemberThatIsItselfExpandedGoesAfterItsOwnMembers) {
  ASSERT_EQ(outcome(record_archive_member_copies(store(), parent_, {member("a", '1')}, kT1)),
            "ok");
  ArtifactCopy nested{members()[0].copy_id, "whi-1", sha('1'), "expanded/cpy-a/a",
                      "/store/expanded/cpy-a/a", CopyRole::Original, kT1};
  ExpandedArchiveMember inner = member("inner", '5');
  inner.relative_path = "expanded/nested/inner";
  ASSERT_EQ(outcome(record_archive_member_copies(store(), nested, {inner}, kT1)), "ok");
  EXPECT_EQ(outcome(delete_artifact_copy(store(), nested.copy_id)),
            "BDL store failed: FOREIGN KEY constraint failed");
  EXPECT_EQ(members().size(), 1u);
}

TEST(ArchiveMemberCopyIds, Form) {
  EXPECT_EQ(format_archive_member_copy_id(0, 0), "cpy-zip-0-0");
  EXPECT_EQ(format_archive_member_copy_id(static_cast<unsigned __int128>(1) << 64, 12),
            "cpy-zip-18446744073709551616-12");
}

}  // namespace
}  // namespace telvo::bdl_store::test
