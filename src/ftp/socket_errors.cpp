/*
 * Brings socket failures from two sources, errno and Qt, to one set of Winsock error numbers, so
 * that texts and decisions are written once. fromErrno and fromQt do the translation; isError,
 * description, text and kindOf then work on the number alone. A new number therefore needs an
 * entry in the table for its wording and, unless General is right for it, a case in kindOf. The
 * text table is built once and only read afterwards.
 */
#include "ftp/socket_errors.h"

#include <cerrno>
#include <map>

namespace SocketErrors {

namespace {

const std::map<int, const char*>& table()
{
    // A local static is built on the first call, so it is ready even for a caller that runs during
    // static initialisation, and C++ makes that first build safe across threads. The map keeps
    // pointers to string literals, which live as long as the program.
    static const std::map<int, const char*> texts = {
        {10004, "Interrupted system call"},
        {10009, "Bad file number"},
        {10013, "Permission denied"},
        {10014, "Bad address"},
        {10022, "Invalid argument"},
        {10024, "Too many open files"},
        {10035, "Operation would block"},
        {10036, "Operation now in progress"},
        {10037, "Operation already in progress"},
        {10038, "Socket operation on non-socket"},
        {10039, "Destination address required"},
        {10040, "Message too long"},
        {10041, "Protocol wrong type for socket"},
        {10042, "Bad protocol option"},
        {10043, "Protocol not supported"},
        {10044, "Socket type not supported"},
        {10045, "Operation not supported on socket"},
        {10046, "Protocol family not supported"},
        {10047, "Address family not supported by protocol family"},
        {10048, "Address already in use"},
        {10049, "Can't assign requested address"},
        {10050, "Network is down"},
        {10051, "Network is unreachable"},
        {10052, "Network dropped connection on reset"},
        {10053, "Software caused connection abort"},
        {10054, "Connection reset by peer"},
        {10055, "No buffer space available"},
        {10056, "Socket is already connected"},
        {10057, "Socket is not connected"},
        {10058, "Can't send after socket shutdown"},
        {10059, "Too many references: can't splice"},
        {10060, "Connection timed out"},
        {10061, "Connection refused"},
        {10062, "Too many levels of symbolic links"},
        {10063, "File name too long"},
        {10064, "Host is down"},
        {10065, "No route to host"},
        {10066, "Directory not empty"},
        {10067, "Too many processes"},
        {10068, "Too many users"},
        {10069, "Disc quota exceeded"},
        {10070, "Stale NFS file handle"},
        {10071, "Too many levels of remote in path"},
        {10091, "Network subsystem is unavailable"},
        {10092, "WINSOCK DLL version out of range"},
        {10093, "Successful WSAStartup not yet performed"},
        {11001, "Host not found"},
        {11002, "Non-authoritative host not found"},
        {11003, "Non-recoverable error"},
        {11004, "Valid name, no data record of requested type"},
    };
    return texts;
}

} // namespace

bool isError(int number)
{
    // 10035 says only that the socket is not ready yet, so it is no failure. The bound is strict
    // because fromErrno turns errno 0 into exactly 10000, which must count as no error.
    return number > 10000 && number != 10035;
}

QString description(int number)
{
    const auto found = table().find(number);
    // find is used rather than at, which would throw for a number without an entry; such a number
    // still reaches the user inside the text.
    if (found == table().end())
        return QStringLiteral("Unknown Error No. ") + QString::number(number);
    return QString::fromLatin1(found->second);
}

QString text(int number)
{
    // 10054 gives "10054:Connection reset by peer".
    return QString::number(number) + QLatin1Char(':') + description(number);
}

int fromErrno(int error)
{
    // The cases go by name because errno values differ between platforms: ECONNRESET is 104 on
    // Linux but 54 on macOS, so adding 10000 to them would not do.
    switch (error) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    // EWOULDBLOCK has the same value on Linux, where a case of its own would be a duplicate label
    // and fail to compile.
    case EAGAIN: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    // Writing to a connection the peer has closed: Winsock calls that an abort.
    case EPIPE: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    // An errno without a case keeps its value readable in the sum: ENOENT, 2 on Linux, becomes
    // 10002, which description reports as an unknown error with that number.
    default: return 10000 + error;
    }
}

int fromQt(QAbstractSocket::SocketError error)
{
    using E = QAbstractSocket::SocketError;
    switch (error) {
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError: return 10061;
    // Qt reports the peer's orderly close as an error too. It shares the number of a reset, so
    // kindOf calls both ConnectionLost.
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError: return 10054;
    case E::HostNotFoundError:
    case E::ProxyNotFoundError: return 11001;
    case E::SocketAccessError: return 10013;
    case E::SocketResourceError: return 10055;
    case E::SocketTimeoutError:
    case E::ProxyConnectionTimeoutError: return 10060;
    case E::DatagramTooLargeError: return 10040;
    case E::NetworkError: return 10050;
    case E::AddressInUseError: return 10048;
    case E::SocketAddressNotAvailableError: return 10049;
    case E::UnsupportedSocketOperationError: return 10045;
    case E::UnfinishedSocketOperationError: return 10036;
    case E::OperationError: return 10022;
    // This is the one Qt error given the number that isError does not count as a failure.
    case E::TemporaryError: return 10035;
    // Errors without a case, such as Qt's TLS and proxy protocol ones, end as 11003, which kindOf
    // files under General.
    default: return 11003;
    }
}

Failure::Kind kindOf(int number)
{
    // The kind matters beyond the wording: Resume::isTransient holds TimedOut and ConnectionLost
    // worth another try and General final. Moving a number between these cases therefore changes
    // whether a failure of that kind is retried. Host lookup failures from 11001 up, and local
    // ones such as 10013 or 10055, fall to General.
    switch (number) {
    case 10060:
        return Failure::Kind::TimedOut;
    case 10050:  // network is down
    case 10051:  // network is unreachable
    case 10052:  // network dropped connection on reset
    case 10053:  // software caused connection abort
    case 10054:  // connection reset by peer
    case 10057:  // socket is not connected
    case 10058:  // cannot send after socket shutdown
    case 10061:  // connection refused
    case 10064:  // host is down
    case 10065:  // no route to host
        return Failure::Kind::ConnectionLost;
    default:
        return Failure::Kind::General;
    }
}

} // namespace SocketErrors
