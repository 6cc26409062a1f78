#pragma once

namespace tarnwick {

class ScanDatabase;

/// The process's one scan database.
namespace ScanStore {

/// Made with ScanDatabase::makeDefault() by the first caller, under a lock; lives until the process ends.
ScanDatabase& database();

}

}
