// Project mutation leases (generations, holders, recovery marking, takeovers) and production
// domain records.
#include <gtest/gtest.h>

#include <ostream>

#include "core/json_write.hpp"
#include "task_test_support.hpp"

namespace telvo::orchestrator {
namespace task_store_leases_test {

using test::exec;
using test::new_row;
using test::query_int;
using test::query_text;

constexpr const char* kT0 = "2026-01-01T00:00:00.000Z";
constexpr const char* kT1 = "2026-01-01T00:01:00.000Z";
constexpr const char* kT2 = "2026-01-01T00:02:00.000Z";

ProjectIdentity project(char digit = 'a') {
  return *ProjectIdentity::parse("sha256:" + std::string(64, digit));
}

class TaskStoreLeases : public test::StoreFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StoreFixture::SetUp());
    for (const char* id : {"t-1", "t-2", "t-3"}) ASSERT_TRUE(store->insert_task_with_accepted_event(new_row(id)));
  }
  std::int64_t stored_generation(const ProjectIdentity& p) {
    auto db = raw();
    return query_int(db, "SELECT generation FROM project_lease_generations WHERE project_identity = '" + p.text() + "'");
  }
};

TEST(ProjectIdentityParse, TakesLowerPrefixAndDigitsOfEitherCase) {
  auto upper = ProjectIdentity::parse("sha256:" + std::string(64, 'A'));
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->text(), "sha256:" + std::string(64, 'a'));
  for (const std::string& bad : {"SHA256:" + std::string(64, 'a'), "sha256:" + std::string(63, 'a'),
                                "sha256:" + std::string(65, 'a'), "sha256:" + std::string(63, 'a') + "g",
                                "md5:" + std::string(67, 'a')}) {
    EXPECT_FALSE(ProjectIdentity::parse(bad)) << bad;
  }
}

TEST_F(TaskStoreLeases, GenerationsGrowAcrossReleases) {
  auto first = store->acquire_project_lease(project(), "provider-1", "t-1", kT0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->generation, 1u);
  EXPECT_EQ(first->acquired_at, kT0);
  EXPECT_EQ(first->heartbeat_at, kT0);
  EXPECT_FALSE(first->recovery_required);
  EXPECT_FALSE(first->inspection_id);
  EXPECT_EQ(stored_generation(project()), 1);
  ASSERT_TRUE(store->release_project_lease(project(), "provider-1", 1));
  EXPECT_FALSE(*store->load_project_lease(project()));
  auto second = store->acquire_project_lease(project(), "provider-1", "t-2", kT1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->generation, 2u);
}

struct AcquireCase {
  const char* name;
  const char* owner;
  const char* task;
  bool held;  // else the existing lease comes back unchanged
  friend void PrintTo(const AcquireCase& c, std::ostream* os) { *os << c.name; }
};

class TaskStoreLeaseHolder : public TaskStoreLeases, public ::testing::WithParamInterface<AcquireCase> {};

TEST_P(TaskStoreLeaseHolder, SecondAcquisitionWhileHeld) {
  ASSERT_TRUE(store->acquire_project_lease(project(), "provider-1", "t-1", kT0));
  auto again = store->acquire_project_lease(project(), GetParam().owner, GetParam().task, kT1);
  if (GetParam().held) {
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "project " + project().text() +
                                             " is held by provider-1 at generation 1 (recovery required: false)");
  } else {
    ASSERT_TRUE(again);
    EXPECT_EQ(again->generation, 1u);
    EXPECT_EQ(again->acquired_at, kT0);
  }
  EXPECT_EQ(stored_generation(project()), 1);
}

INSTANTIATE_TEST_SUITE_P(Holders, TaskStoreLeaseHolder,
                         ::testing::Values(AcquireCase{"SameOwnerSameTask", "provider-1", "t-1", false},
                                           AcquireCase{"SameOwnerOtherTask", "provider-1", "t-2", true},
                                           AcquireCase{"OtherOwnerSameTask", "provider-2", "t-1", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TaskStoreLeases, UnknownTaskRollsTheGenerationBumpBack) {
  ASSERT_TRUE(store->acquire_project_lease(project(), "provider-1", "t-1", kT0));
  ASSERT_TRUE(store->release_project_lease(project(), "provider-1", 1));
  auto r = store->acquire_project_lease(project(), "provider-1", "no-such-task", kT1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<TaskStoreError::Database>());
  EXPECT_EQ(stored_generation(project()), 1);
}

struct ReleaseCase {
  const char* name;
  const char* owner;
  std::uint64_t generation;
  friend void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }
};

class TaskStoreLeaseRelease : public TaskStoreLeases, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(TaskStoreLeaseRelease, WrongOwnerOrGenerationLeavesTheLease) {
  ASSERT_TRUE(store->acquire_project_lease(project(), "provider-1", "t-1", kT0));
  auto r = store->release_project_lease(project(), GetParam().owner, GetParam().generation);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "project " + project().text() + " no longer has lease generation " +
                                       std::to_string(GetParam().generation));
  EXPECT_TRUE(*store->load_project_lease(project()));
}

INSTANTIATE_TEST_SUITE_P(Fences, TaskStoreLeaseRelease,
                         ::testing::Values(ReleaseCase{"StaleGeneration", "provider-1", 0},
                                           ReleaseCase{"LaterGeneration", "provider-1", 2},
                                           ReleaseCase{"OtherOwner", "provider-2", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TaskStoreLeases, ReleaseOfMissingLeaseOrHugeGeneration) {
  auto missing = store->release_project_lease(project(), "provider-1", 1);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<TaskStoreError::LeaseFenceMismatch>());
  auto huge = store->release_project_lease(project(), "provider-1", std::uint64_t{1} << 63);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().to_string(), "invalid persisted revision: 9223372036854775808");
}

TEST_F(TaskStoreLeases, RecoveryMarkingKeepsTheFirstTimeAndBlocksRelease) {
  ASSERT_TRUE(store->acquire_project_lease(project('a'), "provider-old", "t-1", kT0));
  ASSERT_TRUE(store->acquire_project_lease(project('b'), "provider-new", "t-2", kT0));
  auto marked = store->mark_foreign_leases_for_recovery("provider-new", kT1);
  ASSERT_TRUE(marked);
  EXPECT_EQ(*marked, 1u);
  EXPECT_EQ(*store->mark_foreign_leases_for_recovery("provider-new", kT2), 0u);
  auto old = *store->load_project_lease(project('a'));
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->recovery_required);
  EXPECT_EQ(old->recovery_marked_at, kT1);
  EXPECT_FALSE((*store->load_project_lease(project('b')))->recovery_required);

  auto release = store->release_project_lease(project('a'), "provider-old", 1);
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error().to_string(),
            "project " + project('a').text() + " requires inspection before lease release or takeover");
  auto acquire = store->acquire_project_lease(project('a'), "provider-new", "t-3", kT2);
  ASSERT_FALSE(acquire);
  EXPECT_NE(acquire.error().to_string().find("(recovery required: true)"), std::string::npos);

  EXPECT_EQ(*store->mark_own_leases_for_recovery("provider-new", kT2), 1u);
  EXPECT_TRUE((*store->load_project_lease(project('b')))->recovery_required);
}

TEST_F(TaskStoreLeases, TakeoverOfAMarkedLeaseFencesTheOldGeneration) {
  ASSERT_TRUE(store->acquire_project_lease(project(), "provider-old", "t-1", kT0));
  {
    auto db = raw();
    exec(db, "UPDATE project_lease_generations SET generation = 3; UPDATE project_mutation_leases SET generation = 3");
  }
  ASSERT_TRUE(store->mark_foreign_leases_for_recovery("provider-new", kT1));
  auto taken = store->take_over_project_lease(project(), 3, "provider-new", "t-2", "inspection-1", kT2);
  ASSERT_TRUE(taken) << taken.error().to_string();
  EXPECT_EQ(taken->generation, 4u);
  EXPECT_EQ(taken->owner_instance_id, "provider-new");
  EXPECT_EQ(taken->task_id, "t-2");
  EXPECT_EQ(taken->acquired_at, kT2);
  EXPECT_EQ(taken->heartbeat_at, kT2);
  EXPECT_FALSE(taken->recovery_required);
  EXPECT_FALSE(taken->recovery_marked_at);
  EXPECT_EQ(taken->inspection_id, "inspection-1");

  auto stale = store->take_over_project_lease(project(), 3, "provider-other", "t-3", "inspection-2", kT2);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().is<TaskStoreError::LeaseFenceMismatch>());
  EXPECT_TRUE(store->release_project_lease(project(), "provider-new", 4));
}

struct TakeoverCase {
  const char* name;
  bool marked;
  const char* inspection_id;
  friend void PrintTo(const TakeoverCase& c, std::ostream* os) { *os << c.name; }
};

class TaskStoreTakeoverRefused : public TaskStoreLeases, public ::testing::WithParamInterface<TakeoverCase> {};

TEST_P(TaskStoreTakeoverRefused, NeedsAMarkedLeaseAndAnInspection) {
  ASSERT_TRUE(store->acquire_project_lease(project(), "provider-old", "t-1", kT0));
  if (GetParam().marked) {
    ASSERT_TRUE(store->mark_foreign_leases_for_recovery("provider-new", kT1));
  }
  auto r = store->take_over_project_lease(project(), 1, "provider-new", "t-2", GetParam().inspection_id, kT2);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<TaskStoreError::LeaseInspectionRequired>()) << r.error().to_string();
  EXPECT_EQ(stored_generation(project()), 1);
}

INSTANTIATE_TEST_SUITE_P(Refusals, TaskStoreTakeoverRefused,
                         ::testing::Values(TakeoverCase{"NotMarked", false, "inspection-1"},
                                           TakeoverCase{"BlankInspection", true, "   "},
                                           TakeoverCase{"EmptyInspection", true, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TaskStoreLeases, TakeoverNamingUnknownTaskRollsBack) {
  ASSERT_TRUE(store->acquire_project_lease(project(), "provider-old", "t-1", kT0));
  ASSERT_TRUE(store->mark_foreign_leases_for_recovery("provider-new", kT1));
  auto r = store->take_over_project_lease(project(), 1, "provider-new", "no-such-task", "inspection-1", kT2);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<TaskStoreError::Database>());
  EXPECT_EQ(stored_generation(project()), 1);
  EXPECT_EQ((*store->load_project_lease(project()))->owner_instance_id, "provider-old");
}

TEST_F(TaskStoreLeases, ListingIsOrderedAndRefusesADamagedIdentity) {
  ASSERT_TRUE(store->acquire_project_lease(project('b'), "p", "t-1", kT0));
  ASSERT_TRUE(store->acquire_project_lease(project('a'), "p", "t-2", kT0));
  auto list = store->list_leased_projects();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].project_identity, project('a'));
  {
    auto db = raw();
    exec(db, "PRAGMA foreign_keys = OFF; UPDATE project_mutation_leases SET project_identity = 'sha256:zz' "
             "WHERE task_id = 't-1'");
  }
  auto damaged = store->list_leased_projects();
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().to_string(), "invalid persisted project identity: invalid digest");
}

// ---- Production domain records ----

TEST_F(TaskStoreLeases, DomainRecordFirstRegistrationWins) {
  auto first = store->insert_production_domain_record("insp-1", "inspection", "t-1", R"({"b":1,"a":2})",
                                                      R"({"run":"x"})", kT0);
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);  // a row was inserted
  auto second = store->insert_production_domain_record("insp-1", "inspection", "t-2", R"({"other":true})",
                                                       "{}", kT1);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);  // the earlier row stays; nothing inserted
  auto record = store->load_production_domain_record("insp-1");
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->kind, "inspection");
  EXPECT_EQ((*record)->task_id, "t-1");
  EXPECT_EQ(json::to_compact_string((*record)->document), R"({"b":1,"a":2})");
  EXPECT_EQ(json::to_compact_string((*record)->binding), R"({"run":"x"})");
  EXPECT_FALSE(*store->load_production_domain_record("plan-9"));
}

TEST_F(TaskStoreLeases, DomainRecordRefusals) {
  auto build = store->insert_production_domain_record("b-1", "build", "t-1", "{}", "{}", kT0);
  ASSERT_FALSE(build);
  EXPECT_TRUE(build.error().is<TaskStoreError::Database>());
  EXPECT_FALSE(store->insert_production_domain_record("p-1", "plan", "no-such-task", "{}", "{}", kT0));
  EXPECT_FALSE(*store->load_production_domain_record("b-1"));

  ASSERT_TRUE(store->insert_production_domain_record("p-2", "plan", "t-1", "{}", "{}", kT0));
  {
    auto db = raw();
    exec(db, "UPDATE production_domain_records SET document_json = 'oops' WHERE domain_id = 'p-2'");
  }
  auto damaged = store->load_production_domain_record("p-2");
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().is<TaskStoreError::Json>());
}

}  // namespace task_store_leases_test
}  // namespace telvo::orchestrator
