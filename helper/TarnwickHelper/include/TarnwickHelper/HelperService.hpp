#pragma once

#include "TarnwickHelper/RawDiskStore.hpp"
#include "TarnwickHelper/ReadAhead.hpp"

#include <HelperProtocol/DiskEnumeration.hpp>
#include <Ipc/Message.hpp>

#include <functional>
#include <memory>
#include <string_view>

namespace tarnwick {

/// The helper's policy over the seven methods: argument checks, refusal of disks that are not eligible
/// external disks, reads of at most 64 MiB. Every request gets exactly one reply.
class HelperService {
public:
    static constexpr std::string_view version = "1.1.1";
    static constexpr std::int64_t kLargestRead = 67'108'864;

    /// One connection's state: the client it serves, what its reads have shown of their patterns, and the
    /// read it has started ahead of the next request.
    class Session {
    public:
        /// `beforeEachReadAhead` runs before every read ahead, on its worker.
        explicit Session(RawDiskStore::Owner client, std::function<void(const ReadRequest&)> beforeEachReadAhead = {});
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        const RawDiskStore::Owner& client() const { return m_client; }
        const ReadAheadPlanner::Counts& readAheadCounts() const { return m_planner.counts(); }

        class SharedRegion;

    private:
        friend class HelperService;
        RawDiskStore::Owner m_client;
        ReadAheadPlanner m_planner;
        // Before the read ahead, which may be writing into it: members go in reverse order.
        std::unique_ptr<SharedRegion> m_region;
        int m_lastSlot = 1;
        std::unique_ptr<ReadAhead> m_readAhead;
    };

    /// `scheduleExit` ends the process shortly after the quit reply went out.
    HelperService(RawDiskStore& store, const DiskEnumeration& enumeration, std::function<void()> scheduleExit);

    /// Serves one request and writes its reply to `fd`; false when the reply could not be written.
    bool serve(int fd, const Ipc::Request& request, Session& session);

private:
    bool serveRead(int fd, std::int64_t id, std::int64_t handle, std::int64_t offset, std::int64_t length,
        Session& session);

    RawDiskStore& m_store;
    const DiskEnumeration& m_enumeration;
    std::function<void()> m_scheduleExit;
};

}
