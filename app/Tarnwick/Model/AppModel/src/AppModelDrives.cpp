#include "AppModel/AppModel.hpp"

namespace tarnwick {

void AppModel::refreshDevices() { }

}
