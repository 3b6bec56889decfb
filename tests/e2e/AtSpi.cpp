/*
 * Turns method calls on the accessibility bus into plain strings, booleans and lists of objects.
 * The session bus is asked first for the address of the separate accessibility bus, and the
 * connection opened there is the one that later requests use. A search starts from the registry's
 * desktop object, picks an application by its process id, then walks down through its children,
 * one blocking call per object visited. A failed call is not reported as an error: it comes back
 * as an empty or null string, an empty list, false or nothing.
 */
#include "tests/e2e/AtSpi.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>
#include <QVariant>

namespace sulmarix::test {

namespace {

// The bound for one call, not for a whole search: a walk over many objects can take a multiple of
// it.
constexpr int CallTimeoutMs = 5000;

const QString AccessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");

// Blocks the calling thread until the reply, an error or the timeout. The last two arrive as a
// message whose type is not ReplyMessage, so callers check the type before using the arguments.
QDBusMessage Call(const QDBusConnection &bus, const Accessible &object, const QString &interface,
                  const QString &method, const QVariantList &arguments = {},
                  int timeoutMs = CallTimeoutMs)
{
    QDBusMessage call =
            QDBusMessage::createMethodCall(object.service, object.path.path(), interface, method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, timeoutMs);
}

// The first value of a reply, or an invalid one when the call failed.
QVariant FirstValue(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst();
}

QString Property(const QDBusConnection &bus, const Accessible &object, const QString &name)
{
    const QVariant value =
            FirstValue(Call(bus, object, QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("Get"), {AccessibleInterface, name}));
    // Get wraps the property in a D-Bus variant, hence the second unwrapping. After a failed call
    // both steps yield empty values and the result is an empty string.
    return value.value<QDBusVariant>().variant().toString();
}

} // namespace

AtSpi::AtSpi(const QDBusConnection &bus)
    : bus_(bus)
{ }

std::optional<AtSpi> AtSpi::connect()
{
    const QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusReply<QString> address = QDBusConnection::sessionBus().call(call);
    if (!address.isValid() || address.value().isEmpty())
        return std::nullopt;
    // Qt registers the connection under this name, so a second connect() in the same process gets
    // the existing connection back.
    QDBusConnection bus =
            QDBusConnection::connectToBus(address.value(), QStringLiteral("sulmarix-at-spi"));
    if (!bus.isConnected())
        return std::nullopt;
    return AtSpi(bus);
}

std::optional<Accessible> AtSpi::application(qint64 pid, int timeoutMs) const
{
    const Accessible desktop{QStringLiteral("org.a11y.atspi.Registry"),
                             QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
    const QDeadlineTimer deadline(timeoutMs);
    // The deadline is checked after a pass, so even a timeout of 0 looks once, and a slow pass can
    // overrun it.
    do {
        for (const Accessible &candidate : children(desktop)) {
            // The accessibility bus itself is asked, as the service names in the tree are names on
            // that bus.
            const QDBusReply<uint> owner = bus_.interface()->servicePid(candidate.service);
            if (owner.isValid() && qint64(owner.value()) == pid)
                return candidate;
        }
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return std::nullopt;
}

std::optional<Accessible> AtSpi::find(const Accessible &root,
                                      const std::function<bool(const Accessible &)> &matches) const
{
    // Tested before the children are fetched, so a match costs no further calls and a parent wins
    // over its descendants.
    if (matches(root))
        return root;
    for (const Accessible &child : children(root)) {
        if (std::optional<Accessible> found = find(child, matches))
            return found;
    }
    return std::nullopt;
}

std::optional<Accessible> AtSpi::findByName(const Accessible &root, const QString &name) const
{
    return find(root,
                [this, &name](const Accessible &object) { return this->name(object) == name; });
}

QList<Accessible> AtSpi::children(const Accessible &object) const
{
    QList<Accessible> found;
    const QVariant value =
            FirstValue(Call(bus_, object, AccessibleInterface, QStringLiteral("GetChildren")));
    // An array of structures arrives still marshalled as a QDBusArgument. A failed call gives an
    // invalid value, which ends here as an empty list, just like an object without children.
    if (!value.canConvert<QDBusArgument>())
        return found;
    const auto list = value.value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        Accessible child;
        list.beginStructure();
        // Fields must be read in the order they are sent: the service name, then the object path.
        list >> child.service >> child.path;
        list.endStructure();
        found.append(child);
    }
    list.endArray();
    return found;
}

QString AtSpi::name(const Accessible &object) const
{
    return Property(bus_, object, QStringLiteral("Name"));
}

QString AtSpi::description(const Accessible &object) const
{
    return Property(bus_, object, QStringLiteral("Description"));
}

QString AtSpi::roleName(const Accessible &object) const
{
    return FirstValue(Call(bus_, object, AccessibleInterface, QStringLiteral("GetRoleName")))
            .toString();
}

QString AtSpi::text(const Accessible &object) const
{
    // The end offset -1 asks for everything up to the end of the text.
    const QVariant value = FirstValue(Call(bus_, object, QStringLiteral("org.a11y.atspi.Text"),
                                           QStringLiteral("GetText"), {0, -1}));
    return value.isValid() ? value.toString() : QString();
}

std::optional<TextAnswer> AtSpi::textPiece(const Accessible &object, const QString &query,
                                           int offset, uint boundary, int timeoutMs) const
{
    // The offset goes out as a signed and the boundary as an unsigned integer, since Qt derives
    // the call's signature from the C++ types.
    const QDBusMessage reply = Call(bus_, object, QStringLiteral("org.a11y.atspi.Text"), query,
                                    {offset, boundary}, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 3)
        return std::nullopt;
    return TextAnswer{reply.arguments().at(0).toString(), reply.arguments().at(1).toInt(),
                      reply.arguments().at(2).toInt()};
}

bool AtSpi::setText(const Accessible &object, const QString &text) const
{
    return FirstValue(Call(bus_, object, QStringLiteral("org.a11y.atspi.EditableText"),
                           QStringLiteral("SetTextContents"), {text}))
            .toBool();
}

bool AtSpi::press(const Accessible &object) const
{
    // Not waited for: a press that opens a modal dialog is answered only once it has closed.
    QDBusMessage call = QDBusMessage::createMethodCall(object.service, object.path.path(),
                                                       QStringLiteral("org.a11y.atspi.Action"),
                                                       QStringLiteral("DoAction"));
    call.setArguments({0});
    return bus_.send(call);
}

} // namespace sulmarix::test
