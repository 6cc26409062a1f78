/*
 * Tests the model's drive list: how a selection is kept or picked when the devices change, which
 * changes are announced, how the helper state is read, how background enumerations are serialised
 * and dropped, and how saved scans are listed by identity key. The fixture wires each model to a
 * scripted drive source, a fake service manager and a helper socket path that nothing listens on.
 * Tests that start an enumeration answer it before they end, so no source thread stays blocked.
 */
#include "AppModel/AppModel.hpp"

#include "AppModelTestAccess.hpp"
#include "DriveTestSupport.hpp"
#include "Model/ScanDatabase.hpp"
#include "Settings/Settings.hpp"
#include "SleepInhibitor/RecordingSleepInhibitor.hpp"
#include "TestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace drives_tests {

using namespace tarnwick;
using Kind = HelperClient::HelperState::Kind;
using Media = DriveDescription::Media;

namespace {

class DrivesTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureApplication(); }

    std::unique_ptr<AppModel> makeModel()
    {
        AppModel::Dependencies dependencies;
        dependencies.settings = std::make_shared<Settings>(QString::fromStdString((m_folder.path() / "s.json").string()));
        dependencies.sleepInhibitor = std::make_shared<RecordingSleepInhibitor>();
        dependencies.databasePath = m_folder.path() / "Scans.sqlite";
        // The socket is never created, so any helper connection finds nothing there.
        dependencies.helper = test::makeHelperClient(m_service, (m_folder.path() / "absent.sock").string());
        dependencies.driveSource = m_drives.source();
        return std::make_unique<AppModel>(std::move(dependencies));
    }

    test::TempFolder m_folder;
    std::shared_ptr<FakeServiceManager> m_service = std::make_shared<FakeServiceManager>();
    test::ScriptedDrives m_drives;
};

// One listed disk: its BSD name, and its description unless `described` is false.
struct Listed {
    // With described false, the disk is left out of the description map altogether.
    const char* name;
    Media media = Media::usbStick;
    bool encrypted = false;
    bool described = true;
};

struct SelectionCase {
    const char* name;
    std::vector<Listed> disks;
    // selectedBefore is assigned before the list arrives; expected is the selection afterwards,
    // empty meaning none.
    std::optional<std::string> selectedBefore;
    std::optional<std::string> expected;
};

// Together the cases fix the rules: an unencrypted SD card wins whatever its position, a
// still-listed selection is kept even when encrypted, otherwise the first unencrypted disk is
// taken, an undescribed disk can be that fallback but never the preferred card, and an empty or
// all-encrypted list selects nothing.
const SelectionCase kSelectionCases[] = {
    {"SdCardPreferredWhenListedSecond", {{"sdb"}, {"mmcblk0", Media::sdCard}}, std::nullopt, "mmcblk0"},
    {"SdCardPreferredWhenListedFirst", {{"mmcblk0", Media::sdCard}, {"sdb"}}, std::nullopt, "mmcblk0"},
    {"NoSdCardTakesFirstDisk", {{"sdb", Media::externalDrive}, {"sdc"}}, std::nullopt, "sdb"},
    {"ListedSelectionKept", {{"sdb"}, {"mmcblk0", Media::sdCard}}, "sdb", "sdb"},
    {"EncryptedSelectionKept", {{"sdb", Media::usbStick, true}, {"sdc"}}, "sdb", "sdb"},
    {"RemovedSelectionMovesToSdCard", {{"sdb"}, {"sdc", Media::sdCard}}, "sdz", "sdc"},
    {"EncryptedSdCardSkipped", {{"sdb", Media::sdCard, true}, {"sdc"}, {"sdd", Media::sdCard}}, std::nullopt, "sdd"},
    {"EncryptedDiskSkippedAsFallback", {{"sdb", Media::usbStick, true}, {"sdc"}}, "sdz", "sdc"},
    {"AllEncryptedSelectsNothing", {{"sdb", Media::sdCard, true}, {"sdc", Media::usbStick, true}}, "sdz",
     std::nullopt},
    {"UndescribedDiskIsFallback", {{"sdb", Media::usbStick, false, false}, {"sdc", Media::usbStick, true}},
     std::nullopt, "sdb"},
    {"UndescribedDiskNeverPreferred", {{"sdb", Media::sdCard, false, false}, {"sdc", Media::sdCard}},
     std::nullopt, "sdc"},
    {"EmptyListClearsSelection", {}, "sdb", std::nullopt},
};

class DriveSelectionTest : public DrivesTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(DriveSelectionTest, KeepsOrPicksTheDrive)
{
    const SelectionCase& c = GetParam();
    auto model = makeModel();
    // Set first so that the keep-or-replace rule sees a prior choice.
    model->setSelectedDiskID(c.selectedBefore);
    std::vector<DiskInfo> disks;
    std::map<std::string, DriveDescription> descriptions;
    for (const Listed& listed : c.disks) {
        // Every disk uses the default size, so selectedDisk can be compared with a freshly built
        // disk of the same name.
        disks.push_back(test::diskNamed(listed.name));
        if (listed.described)
            descriptions[listed.name] = DriveDescription{listed.media, {}, {}, listed.encrypted, false};
    }
    model->setDevices(disks, descriptions);
    EXPECT_EQ(model->selectedDiskID(), c.expected);
    EXPECT_EQ(model->devices(), disks);
    EXPECT_EQ(model->driveDescriptions(), descriptions);
    if (c.expected) {
        EXPECT_EQ(model->selectedDisk(), test::diskNamed(*c.expected));
    } else {
        EXPECT_FALSE(model->selectedDisk());
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, DriveSelectionTest, ::testing::ValuesIn(kSelectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DrivesTest, UnchangedListsAreNotAnnouncedButAChosenDriveIsAssignedEachTime)
{
    auto model = makeModel();
    QSignalSpy devicesSpy(model.get(), &AppModel::devicesChanged);
    QSignalSpy descriptionsSpy(model.get(), &AppModel::driveDescriptionsChanged);
    QSignalSpy selectionSpy(model.get(), &AppModel::selectedDiskIDChanged);
    std::vector<DiskInfo> disks {test::diskNamed("sdb")};
    std::map<std::string, DriveDescription> encrypted {{"sdb", DriveDescription{Media::usbStick, {}, {}, true, false}}};

    // Nothing can be chosen, so the empty choice is made again on every refresh.
    model->setDevices(disks, encrypted);
    model->setDevices(disks, encrypted);
    EXPECT_EQ(devicesSpy.count(), 1);
    EXPECT_EQ(descriptionsSpy.count(), 1);
    // Identical lists announce devices and descriptions once, yet the selection signal fires on
    // both refreshes.
    EXPECT_EQ(selectionSpy.count(), 2);

    // A chosen drive that stays listed is left alone.
    model->setSelectedDiskID("sdb");
    selectionSpy.clear();
    // Changing a mount point makes the list differ, so devices are announced again while the kept
    // selection is not reassigned, and selectedDisk returns the updated entry.
    disks.front().mountPoints = {"/media/user/CARD"};
    model->setDevices(disks, encrypted);
    EXPECT_EQ(devicesSpy.count(), 2);
    EXPECT_EQ(selectionSpy.count(), 0);
    EXPECT_EQ(model->selectedDisk()->mountPoints, disks.front().mountPoints);
}

struct HelperStateCase {
    const char* name;
    ServiceState service;
    HelperClient::HelperState expected;
};

// The last case casts a status value the enum does not name, which the client reports as
// unavailable with a fixed reason.
const HelperStateCase kHelperStateCases[] = {
    {"NotRegistered", {ServiceStatus::notRegistered, {}}, {Kind::notRegistered, {}}},
    {"Enabled", {ServiceStatus::enabled, {}}, {Kind::enabled, {}}},
    {"RequiresApproval", {ServiceStatus::requiresApproval, {}}, {Kind::requiresApproval, {}}},
    {"NotFound", {ServiceStatus::notFound, {}}, {Kind::notFound, {}}},
    {"Unavailable", {ServiceStatus::unavailable, "no system bus"}, {Kind::unavailable, "no system bus"}},
    {"UnknownStatus", {static_cast<ServiceStatus>(17), {}}, {Kind::unavailable, "unknown status"}},
};

class HelperStateTest : public DrivesTest, public ::testing::WithParamInterface<HelperStateCase> {};

TEST_P(HelperStateTest, RefreshReadsTheStateWithoutRegistering)
{
    const HelperStateCase& c = GetParam();
    m_service->setState(c.service);
    auto model = makeModel();
    // Before any refresh the state is notRegistered whatever the service reports, because nothing
    // has queried the service yet.
    EXPECT_EQ(model->helperState(), (HelperClient::HelperState{Kind::notRegistered, {}}));
    QSignalSpy spy(model.get(), &AppModel::helperStateChanged);
    model->refreshDevices();
    EXPECT_EQ(model->helperState(), c.expected);
    EXPECT_EQ(spy.count(), 1);
    // Only a status query reaches the service manager, so refreshing never registers.
    EXPECT_EQ(m_service->calls(), std::vector<std::string>{"status"});
    // Releases the enumeration that the refresh started, so no thread is left blocked when the
    // test ends.
    m_drives.answer({});
    ASSERT_TRUE(test::waitFor([&] { return m_drives.running() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(States, HelperStateTest, ::testing::ValuesIn(kHelperStateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DrivesTest, RefreshPublishesTheEnumeratedDisksLater)
{
    auto model = makeModel();
    model->refreshDevices();
    // The enumeration is still blocked, so nothing can have been published yet.
    EXPECT_TRUE(model->devices().empty());
    DiskInfo card = test::diskNamed("mmcblk0");
    DriveDescription description{Media::sdCard, "Built-in reader", "exFAT", false, false};
    m_drives.answer({{card}, {{"mmcblk0", description}}});
    ASSERT_TRUE(test::waitFor([&] { return !model->devices().empty(); }));
    EXPECT_EQ(model->devices(), std::vector<DiskInfo>{card});
    EXPECT_EQ(model->driveDescriptions().at("mmcblk0"), description);
    // The only disk is an SD card, so it becomes the selection.
    EXPECT_EQ(model->selectedDiskID(), "mmcblk0");
}

TEST_F(DrivesTest, OneEnumerationAtATimeAndTheNewestResultStays)
{
    auto model = makeModel();
    model->refreshDevices();
    ASSERT_TRUE(test::waitFor([&] { return m_drives.started() == 1; }));
    // Ticks while the first enumeration is slow ask for one more, not one each.
    model->refreshDevices();
    model->refreshDevices();
    m_drives.answer({{test::diskNamed("sdb")}, {}});
    // The second enumeration starts only after the first has answered, which mostAtOnce confirms
    // later.
    ASSERT_TRUE(test::waitFor([&] { return m_drives.started() == 2; }));
    EXPECT_EQ(model->devices(), std::vector<DiskInfo>{test::diskNamed("sdb")});

    // The card was pulled: the later enumeration's empty list is what stays.
    m_drives.answer({});
    ASSERT_TRUE(test::waitFor([&] { return model->devices().empty(); }));
    EXPECT_FALSE(model->selectedDiskID());
    // Three refreshes produced two enumerations, never two at once.
    EXPECT_EQ(m_drives.mostAtOnce(), 1);
    EXPECT_EQ(m_drives.started(), 2);

    // Once idle, the next refresh enumerates again.
    model->refreshDevices();
    ASSERT_TRUE(test::waitFor([&] { return m_drives.started() == 3; }));
    m_drives.answer({});
    ASSERT_TRUE(test::waitFor([&] { return m_drives.running() == 0; }));
}

TEST_F(DrivesTest, AModelGoneBeforeItsEnumerationEndsIsLeftAlone)
{
    auto model = makeModel();
    model->refreshDevices();
    ASSERT_TRUE(test::waitFor([&] { return m_drives.started() == 1; }));
    // The model is destroyed while its enumeration is blocked; the answer that follows must not
    // reach it, and processEvents drains anything still queued for the destroyed model.
    model.reset();
    m_drives.answer({{test::diskNamed("sdb")}, {}});
    ASSERT_TRUE(test::waitFor([&] { return m_drives.running() == 0; }));
    QCoreApplication::processEvents();
}

TEST_F(DrivesTest, SavedScansAreKeyedByIdentityKey)
{
    auto model = makeModel();
    // Writes go straight to the model's own database, and each change is flushed before the model
    // reads the list.
    ScanDatabase& database = AppModelTestAccess::database(*model);
    // The first scan is begun but not finished, and the second is finished as complete.
    database.beginScan("dev|Reader|Card A|100", "Card A", 100, {1, 2});
    database.beginScan("img|/tmp/card.img|200", "card.img", 200, {});
    database.finish("img|/tmp/card.img|200", true);
    database.flush();

    QSignalSpy spy(model.get(), &AppModel::savedScansChanged);
    // The saved scans are ready as soon as refreshDevices returns, with no wait for the
    // enumeration.
    model->refreshDevices();
    ASSERT_EQ(model->savedScans().size(), 2u);
    EXPECT_EQ(model->savedScans().at("dev|Reader|Card A|100").sourceName, "Card A");
    EXPECT_TRUE(model->savedScans().at("img|/tmp/card.img|200").isComplete);
    EXPECT_EQ(spy.count(), 1);
    // The drive list refreshes on a timer: an unchanged database publishes nothing.
    model->refreshSavedScans();
    model->refreshSavedScans();
    EXPECT_EQ(spy.count(), 1);

    database.finish("dev|Reader|Card A|100", true);
    database.flush();
    model->refreshSavedScans();
    // Finishing the first scan changes its row, so one more announcement is made.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(model->savedScans().at("dev|Reader|Card A|100").isComplete);

    database.deleteScan("dev|Reader|Card A|100");
    database.flush();
    model->refreshSavedScans();
    EXPECT_EQ(spy.count(), 3);
    // A deleted scan disappears from the map and is announced too.
    EXPECT_EQ(model->savedScans().count("dev|Reader|Card A|100"), 0u);
    m_drives.answer({});
    ASSERT_TRUE(test::waitFor([&] { return m_drives.running() == 0; }));
}

TEST(SavedScanListTest, TheNewestOfOneKeyIsKept)
{
    auto meta = [](const char* key, double savedAt, std::int64_t items) {
        SavedScanMeta scan;
        scan.identityKey = key;
        scan.savedAt = Date{savedAt};
        scan.itemCount = items;
        return scan;
    };
    // The input is newest first and the newest row for each key survives, so dev|a keeps the row
    // saved at 300 with 3 items and drops the one at 100.
    auto scans = AppModelTestAccess::latestByKey({meta("dev|a", 300, 3), meta("dev|b", 200, 2), meta("dev|a", 100, 1)});
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(scans.at("dev|a").itemCount, 3);
    EXPECT_EQ(scans.at("dev|b").itemCount, 2);
}

}

}  // namespace drives_tests
