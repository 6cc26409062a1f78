#pragma once

#include "TarnwickHelper/RawDiskStore.hpp"

#include <HelperProtocol/DiskEnumeration.hpp>
#include <Ipc/Message.hpp>

#include <functional>
#include <string_view>

namespace tarnwick {

/// The helper's policy over the seven methods: argument checks, refusal of disks that are not eligible
/// external disks, reads of at most 64 MiB. Every request gets exactly one reply.
class HelperService {
public:
    static constexpr std::string_view version = "1.1.1";
    static constexpr std::int64_t kLargestRead = 67'108'864;

    /// `scheduleExit` ends the process shortly after the quit reply went out.
    HelperService(RawDiskStore& store, const DiskEnumeration& enumeration, std::function<void()> scheduleExit);

    /// Serves one request and writes its reply to `fd`; false when the reply could not be written.
    bool serve(int fd, const Ipc::Request& request);

private:
    RawDiskStore& m_store;
    const DiskEnumeration& m_enumeration;
    std::function<void()> m_scheduleExit;
};

}
