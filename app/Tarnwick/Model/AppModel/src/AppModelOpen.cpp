#include "AppModel/AppModel.hpp"

#include "Device/HelperClientError.hpp"
#include "Model/ScanDatabase.hpp"
#include "Model/ScanStore.hpp"

#include <thread>
#include <type_traits>
#include <variant>

namespace tarnwick {

namespace {

const QString kHelperOffMessage = QStringLiteral(
    "Turn on \u201cTarnwick Reader\u201d in the helper approval prompt, then choose the card again.");

using Kind = HelperClient::HelperState::Kind;

/// Unmount (its failure changes nothing: the open says whether the card can be read), then open.
HelperConnection::IssuedHandle unmountAndOpen(HelperClient& helper, const std::string& bsdName)
{
    try {
        helper.unmount(bsdName);
    } catch (const std::exception&) {
    }
    return helper.connection().openIssued(bsdName);
}

}

void AppModel::setPreparingDevice(bool preparing)
{
    m_isPreparingDevice = preparing;
    emit isPreparingDeviceChanged();
}

void AppModel::showError(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

std::shared_ptr<ScanDatabase> AppModel::sharedDatabase()
{
    ScanDatabase& database = this->database();
    if (m_ownDatabase)
        return m_ownDatabase;
    // The process's database outlives every worker.
    return std::shared_ptr<ScanDatabase>(&database, [](ScanDatabase*) { });
}

bool AppModel::passHelperGate(std::optional<QString> notice)
{
    showError(std::move(notice));
    setHelperState(m_helper->registerHelper());
    if (m_helperState.kind != Kind::enabled) {
        if (m_helperState.kind == Kind::requiresApproval)
            m_helper->serviceManager().openApprovalPrompt();
        showError(kHelperOffMessage);
        return false;
    }
    setPreparingDevice(true);
    return true;
}

QString AppModel::openFailureMessage(const DiskInfo& disk, const std::exception_ptr& failure)
{
    QString reason;
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        reason = QString::fromUtf8(error.what());
    } catch (...) {
        reason = QStringLiteral("unknown error");
    }
    return QStringLiteral("Couldn't open ") + QString::fromStdString(displayName(disk)) + QStringLiteral(": ")
        + reason;
}

void AppModel::openDevice(const DiskInfo& disk, std::function<void(AppModel&, OpenResult)> onOpened,
    std::function<void(AppModel&, std::exception_ptr)> onFailed)
{
    auto succeed = [onOpened](HelperConnection::IssuedHandle issued) {
        return [onOpened, issued](AppModel& model) {
            // Remembered only until the callback holds or drops the handle.
            model.m_justOpened = std::pair(issued.opened.handle, issued.helperProcess);
            onOpened(model, issued.opened);
            model.m_justOpened.reset();
        };
    };
    auto fail = [onFailed](std::exception_ptr failure) {
        return [onFailed, failure](AppModel& model) { onFailed(model, failure); };
    };
    // Every helper call blocks, so the whole attempt runs off the GUI thread and is left to finish.
    std::thread([helper = m_helper, bsdName = disk.bsdName, lifeline = m_lifeline, succeed, fail] {
        try {
            hop(lifeline, succeed(unmountAndOpen(*helper, bsdName)));
            return;
        } catch (const std::exception& error) {
            if (!HelperClient::isConnectionFailure(error)) {
                hop(lifeline, fail(std::current_exception()));
                return;
            }
        }
        // The helper went away or refused us: restart it, once.
        HelperClient::HelperState state = helper->restartHelper();
        hop(lifeline, [state](AppModel& model) { model.setHelperState(state); });
        if (state.kind != Kind::enabled) {
            if (state.kind == Kind::requiresApproval)
                helper->serviceManager().openApprovalPrompt();
            hop(lifeline, fail(std::make_exception_ptr(HelperClientErrors::make(HelperClientError::notEnabled))));
            return;
        }
        try {
            hop(lifeline, succeed(unmountAndOpen(*helper, bsdName)));
        } catch (const std::exception&) {
            hop(lifeline, fail(std::current_exception()));
        }
    }).detach();
}

void AppModel::restoreScan(SavedScan saved, ScanSource source, std::shared_ptr<ByteReader> reader,
    std::optional<std::int64_t> deviceHandle)
{
    holdDevice(deviceHandle);
    setReaders(std::move(reader));
    std::int64_t size = std::visit(
        [](const auto& each) -> std::int64_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(each)>, DiskInfo>)
                return each.sizeBytes;
            else
                return each.size;
        },
        source);
    setSource(std::move(source));

    std::vector<CarvedItem> items;
    items.reserve(saved.items.size());
    for (const SavedItem& item : saved.items)
        items.push_back(toCarvedItem(item));
    std::int64_t count = static_cast<std::int64_t>(items.size());
    replaceItems(std::move(items));

    m_scanCompleted = saved.meta.isComplete;
    emit scanCompletedChanged();
    setSelection({});
    showError(std::nullopt);
    m_elapsed = 0;
    emit elapsedChanged();
    m_restoredAt = saved.meta.savedAt;
    emit restoredAtChanged();
    m_progress = ScanProgress{size, size, count};
    emit progressChanged();
    setFilters(ResultsFilters{});
    setStage(Stage::results);
}

}
