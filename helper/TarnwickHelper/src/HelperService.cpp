#include "TarnwickHelper/HelperService.hpp"

#include "TarnwickHelper/Unmounter.hpp"

#include <HelperProtocol/HelperError.hpp>
#include <HelperProtocol/TarnwickIDs.hpp>
#include <Ipc/Frame.hpp>

static_assert(tarnwick::HelperService::version == tarnwick::TarnwickIDs::helperVersion);

namespace tarnwick {

namespace {

Ipc::ErrorInfo infoOf(const HelperError& error)
{
    return Ipc::ErrorInfo{error.domain(), error.code(), error.description(), error.errnoValue()};
}

bool replyValue(int fd, std::int64_t id, nlohmann::json value, const std::optional<HelperError>& error = std::nullopt)
{
    std::optional<Ipc::ErrorInfo> info;
    if (error)
        info = infoOf(*error);
    return Ipc::writeFrame(fd, Ipc::encodeReplyHeader(id, std::move(value), false, info));
}

bool replyData(int fd, std::int64_t id, std::span<const std::uint8_t> data)
{
    return Ipc::writeFrame(fd, Ipc::encodeReplyHeader(id, std::nullopt, true, std::nullopt), data);
}

bool replyError(int fd, std::int64_t id, const HelperError& error)
{
    return Ipc::writeFrame(fd, Ipc::encodeReplyHeader(id, std::nullopt, false, infoOf(error)));
}

std::optional<std::string> stringArgument(const nlohmann::json& arguments, const char* key)
{
    auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::int64_t> integerArgument(const nlohmann::json& arguments, const char* key)
{
    auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_number_integer())
        return std::nullopt;
    // The parser keeps every non-negative number as unsigned; only values beyond int64 are refused.
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return found->get<std::int64_t>();
}

}

HelperService::HelperService(RawDiskStore& store, const DiskEnumeration& enumeration,
    std::function<void()> scheduleExit)
    : m_store(store)
    , m_enumeration(enumeration)
    , m_scheduleExit(std::move(scheduleExit))
{
}

bool HelperService::serve(int fd, const Ipc::Request& request)
{
    const auto& method = request.method;
    const auto& arguments = request.arguments;
    const auto id = request.id;

    if (method == "handshake(reply:)")
        return replyValue(fd, id, std::string(version));

    if (method == "quit(reply:)") {
        bool written = replyValue(fd, id, true);
        m_scheduleExit();
        return written;
    }

    if (method == "listExternalDisks(reply:)") {
        auto text = encodeDiskList(m_enumeration.listWholeExternalDisks());
        return replyData(fd, id, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    if (method == "openDisk(bsdName:reply:)") {
        auto name = stringArgument(arguments, "bsdName");
        if (!name || !m_enumeration.isWholeDiskNameForm(*name))
            return replyError(fd, id, HelperErrors::error(HelperErrorCode::invalidArgument, "invalid bsd name"));
        auto disk = m_enumeration.describe(*name);
        if (!disk)
            return replyError(fd, id, HelperErrors::error(HelperErrorCode::diskNotFound, *name + " not found"));
        if (!disk->isEligible() || DiskEnumeration::backsRootVolume(*disk))
            return replyError(fd, id,
                HelperErrors::error(HelperErrorCode::notExternal, "refusing non-external disk " + *name));
        try {
            auto text = encodeOpenResult(m_store.open(*name, disk->blockSize, disk->sizeBytes));
            return replyData(fd, id, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        } catch (const HelperError& error) {
            return replyError(fd, id, error);
        }
    }

    if (method == "readDisk(handle:offset:length:reply:)") {
        auto handle = integerArgument(arguments, "handle");
        auto offset = integerArgument(arguments, "offset");
        auto length = integerArgument(arguments, "length");
        // Compared as unsigned, so every negative length is refused too.
        if (!handle || !offset || !length || *offset < 0
            || static_cast<std::uint64_t>(*length) > static_cast<std::uint64_t>(kLargestRead))
            return replyError(fd, id, HelperErrors::error(HelperErrorCode::invalidArgument, "bad read arguments"));
        try {
            auto bytes = m_store.read(*handle, *offset, *length);
            // Straight from the aligned buffer into the socket.
            return replyData(fd, id, bytes.bytes());
        } catch (const HelperError& error) {
            return replyError(fd, id, error);
        }
    }

    if (method == "closeDisk(handle:reply:)") {
        auto handle = integerArgument(arguments, "handle");
        return replyValue(fd, id, handle ? m_store.close(*handle) : false);
    }

    if (method == "unmountDisk(bsdName:reply:)") {
        auto name = stringArgument(arguments, "bsdName");
        if (!name || !m_enumeration.isWholeDiskNameForm(*name))
            return replyValue(fd, id, false,
                HelperErrors::error(HelperErrorCode::invalidArgument, "invalid bsd name"));
        // The same refusals as open: the helper never unmounts a disk it would not read.
        auto disk = m_enumeration.describe(*name);
        if (!disk)
            return replyValue(fd, id, false, HelperErrors::error(HelperErrorCode::diskNotFound, *name + " not found"));
        if (!disk->isEligible() || DiskEnumeration::backsRootVolume(*disk))
            return replyValue(fd, id, false,
                HelperErrors::error(HelperErrorCode::notExternal, "refusing non-external disk " + *name));
        auto error = Unmounter::unmountWhole(m_enumeration, *name);
        return replyValue(fd, id, !error, error);
    }

    return replyError(fd, id, HelperErrors::error(HelperErrorCode::invalidArgument, "unknown method " + method));
}

}
