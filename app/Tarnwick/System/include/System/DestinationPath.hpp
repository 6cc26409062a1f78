#pragma once

#include <QString>

namespace tarnwick {

/// Folder paths as the short breadcrumbs that the recover sheet, the done screen and the settings show.
namespace DestinationPath {

/// "Pictures › Recovered › Card" for a folder below `home`; a removable volume mounted under /media/USER or
/// /run/media/USER starts at the volume's name; other folders drop only the leading "/". Falls back to the
/// plain path when nothing would remain. `user` defaults to the login name of this process.
QString display(const QString& folder, const QString& home, const QString& user = {});

}

}
