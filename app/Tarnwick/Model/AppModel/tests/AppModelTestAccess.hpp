#pragma once

#include "AppModel/AppModel.hpp"
#include "Model/ScanDatabase.hpp"

#include <QCoreApplication>

namespace tarnwick {

/// Reaches the assignments that the model's own runs make, so tests can stage a scan's end state.
class AppModelTestAccess {
public:
    static void setSource(AppModel& model, ScanSource source) { model.setSource(std::move(source)); }
    static void replaceItems(AppModel& model, std::vector<CarvedItem> items) { model.replaceItems(std::move(items)); }
    static void appendItems(AppModel& model, std::vector<CarvedItem> items) { model.appendItems(std::move(items)); }
    static void setReaders(AppModel& model, std::shared_ptr<ByteReader> reader) { model.setReaders(std::move(reader)); }
    static void dedupe(AppModel& model) { model.dedupe(); }
    static void applyDedupe(AppModel& model, const QSet<QUuid>& duplicates, const QHash<QUuid, std::string>& hashes)
    {
        model.applyDedupe(duplicates, hashes);
    }
    static ScanDatabase& database(AppModel& model) { return model.database(); }

    // ---- Drive list and helper gate ----

    // ---- Opening sources ----

    // ---- Scan run ----

    // ---- Selection, reset and rescan ----

    // ---- Tiles, previews and Quick Look copies ----

    // ---- Imaging ----

    // ---- Recovery ----
};

namespace test {

/// Queued calls need an application object; one serves the whole test program.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "AppModelTests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

}

}
