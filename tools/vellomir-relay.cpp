// vellomir-relay: a bad network between two copies on one machine. Sits between copy A and
// copy B on loopback and forwards their datagrams, losing, duplicating and delaying some of
// them (a delayed one is overtaken by later ones), all decided by a seeded generator so that
// a run can be repeated. For soaking the link under the faults a real network has.
//
// Each copy is set to send to one of the relay's ports, and the relay forwards from the
// *other* one, so that each copy sees its partner's datagrams come from the very address and
// port it sends to, as it would with a direct link.
#include <datagramsocket.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Receives datagrams on two loopback sockets and passes each to the other side, after drawing from
// a seeded generator whether to drop, double or delay it. main() turns the options into a
// Settings, binds the sockets through Relay::start() and then leaves the work to the event loop.
// There a datagram goes through drain() and handle(), and either straight to send() or into one
// queue shared by both directions, which a single timer empties. All of this runs on one thread,
// so the counters and the queue need no lock. A signal prints the counts and ends the loop.
constexpr const char* Description =
    "A UDP relay between two Vellomir copies on this machine that loses, duplicates and\n"
    "reorders datagrams.\n"
    "\n"
    "  vellomir-relay --a-port PA --b-port PB --listen-a LA --listen-b LB\n"
    "                 [--loss P] [--duplicate P] [--reorder P] [--seed N]\n"
    "\n"
    "Set copy A to listen on PA and send to LA, copy B to listen on PB and send to LB (the\n"
    "partner's address of both: 127.0.0.1, or ::1 with --ipv6). What arrives on LA goes to\n"
    "PB, sent from LB's socket; what arrives on LB goes to PA, sent from LA's socket. So each\n"
    "copy sees its partner's datagrams come from the address and port it sends to.\n"
    "\n"
    "Each datagram, in each direction on its own:\n"
    "  is lost with probability P % (--loss);\n"
    "  otherwise is sent twice with probability P % (--duplicate);\n"
    "  and each copy sent is held back with probability P % (--reorder) for a random\n"
    "  delay of --delay-min to --delay-max ms, so that later datagrams overtake it.\n"
    "At most --hold-max datagrams are held back at once; past that a datagram that was to\n"
    "wait is sent at once (counted as 'not held').\n"
    "\n"
    "The same --seed gives every direction the same sequence of decisions: the n-th\n"
    "datagram from A meets the same fate in every run. The counts are printed on SIGINT\n"
    "and SIGTERM, and every --stats-every seconds; 'out of order' counts datagrams sent\n"
    "after one that arrived later than them.\n"
    "\n"
    "Only loopback addresses are used; nothing leaves this machine.";

// Probabilities and delays come from one generator per direction; raw 64-bit draws are turned
// into numbers here so that the sequence does not depend on the standard library's
// distributions, which may differ between library versions.
class Dice {
public:
    // The C++ standard fixes the output of mt19937_64 for a given seed, so the raw draws are the
    // same with any library.
    explicit Dice(std::uint64_t seed) : engine_(seed) {}
    // The top 53 bits, as many as a double holds exactly, are scaled to a number from 0 up to but
    // not including 100. A draw of one quarter becomes 25: true at 30 percent, false at 20. At 100
    // percent the result is always true. At 0 percent no draw is taken, so raising a probability
    // from 0 shifts the draws that follow it.
    bool chance(double percent) { return percent > 0 && double(engine_() >> 11) * 0x1.0p-53 * 100.0 < percent; }
    // Both ends are included: for 5 to 100 the remainder runs from 0 to 95. Needs low <= high,
    // since a difference of -1 would make the divisor 0; main() checks the delays for this.
    int between(int low, int high) { return low + int(engine_() % std::uint64_t(high - low + 1)); }

private:
    std::mt19937_64 engine_;
};

// The values here are the defaults: main() overwrites just those whose options are given.
struct Settings {
    double lossPercent = 0;
    double duplicatePercent = 0;
    double reorderPercent = 0;
    int delayMinMs = 5;
    int delayMaxMs = 100;
    std::size_t holdMax = 256;
};

// Received and lost count datagrams; held, notHeld, sent and sendErrors count copies. Summed over
// both directions, received - lost + duplicated equals sent + sendErrors plus what still waits.
// With 100 received, 10 lost and 5 duplicated, 95 copies are accounted for.
struct Counts {
    long long received = 0;
    long long lost = 0;
    long long duplicated = 0;
    long long held = 0;
    long long notHeld = 0;
    long long sent = 0;
    long long outOfOrder = 0;
    long long sendErrors = 0;
    long long fromElsewhere = 0;
};

class Relay;

// One direction: datagrams arriving on `in` go to the partner's port, sent from `out`.
struct Direction {
    const char* name = "";
    // Both sockets belong to the Relay and stay null until start() sets them.
    QUdpSocket* in = nullptr;
    QUdpSocket* out = nullptr;
    quint16 sourcePort = 0; // the port the sending copy listens on
    quint16 targetPort = 0;
    // A placeholder seed; the Relay constructor assigns the real generator.
    Dice dice{0};
    Counts counts;
    long long nextNumber = 0;     // arrival number of the next datagram
    long long lastSentNumber = -1; // highest arrival number sent so far
};

// One copy of a datagram waiting for its time.
struct Held {
    // In milliseconds of the relay's own clock, not the time of day.
    qint64 dueMs;
    long long order; // ties leave in the order they were held
    // Points at a member of the Relay, which also owns the queue, so the two live equally long.
    Direction* direction;
    // The arrival number travels along so that send() can tell whether later datagrams went out
    // first.
    long long number;
    QByteArray data;
    // With std::greater the priority queue keeps the smallest element on top, that is, the
    // earliest due. Of two due at 40 with orders 7 and 8, number 7 leaves first.
    bool operator>(const Held& other) const { return dueMs != other.dueMs ? dueMs > other.dueMs : order > other.order; }
};

// Owns the sockets, the queue and the timer. Being a QObject, it serves as the context of its
// connections, which are dropped when it is destroyed.
class Relay : public QObject {
public:
    Relay(const QHostAddress& loopback, const Settings& settings, std::uint64_t seed)
        : loopback_(loopback), settings_(settings)
    {
        // Both halves of the seed go in, so seeds that differ only in the upper 32 bits still give
        // different runs. The four words that come out form one 64-bit seed per direction, so
        // traffic one way does not disturb the decisions made the other way.
        std::seed_seq seeds{std::uint32_t(seed), std::uint32_t(seed >> 32)};
        std::uint64_t directionSeeds[2];
        std::uint32_t words[4];
        seeds.generate(words, words + 4);
        directionSeeds[0] = (std::uint64_t(words[0]) << 32) | words[1];
        directionSeeds[1] = (std::uint64_t(words[2]) << 32) | words[3];
        aToB_.name = "a->b";
        aToB_.dice = Dice(directionSeeds[0]);
        bToA_.name = "b->a";
        bToA_.dice = Dice(directionSeeds[1]);
        release_.setSingleShot(true);
        // Qt's default coarse timer may be off by 5 percent of the interval; the precise type aims
        // for the millisecond.
        release_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&release_, &QTimer::timeout, this, [this] { releaseDue(); });
        // elapsed() needs a started clock, and due times are measured against it.
        clock_.start();
    }

    // Binds LA and LB on the loopback address; false with the cause on stderr.
    bool start(quint16 portA, quint16 portB, quint16 listenA, quint16 listenB)
    {
        for (const auto& [socket, port] : {std::pair{&socketA_, listenA}, std::pair{&socketB_, listenB}}) {
            if (!socket->bind(loopback_, port, QAbstractSocket::DontShareAddress)) {
                std::fprintf(stderr, "vellomir-relay: cannot listen on %s port %u: %s\n",
                             qPrintable(loopback_.toString()), unsigned(port), qPrintable(socket->errorString()));
                return false;
            }
        }
        // A's datagrams arrive on LA and leave from LB towards B; B's the other way round.
        aToB_.in = &socketA_;
        aToB_.out = &socketB_;
        aToB_.sourcePort = portA;
        aToB_.targetPort = portB;
        bToA_.in = &socketB_;
        bToA_.out = &socketA_;
        bToA_.sourcePort = portB;
        bToA_.targetPort = portA;
        // Connected after the directions are filled in, because drain() reads through d.in.
        QObject::connect(&socketA_, &QUdpSocket::readyRead, this, [this] { drain(aToB_); });
        QObject::connect(&socketB_, &QUdpSocket::readyRead, this, [this] { drain(bToA_); });
        std::printf("relaying on %s: A (port %u) sends to %u, B (port %u) sends to %u\n", qPrintable(loopback_.toString()),
                    unsigned(portA), unsigned(socketA_.localPort()), unsigned(portB), unsigned(socketB_.localPort()));
        std::fflush(stdout);
        return true;
    }

    void printCounts() const
    {
        for (const Direction* d : {&aToB_, &bToA_}) {
            const Counts& c = d->counts;
            std::printf("%s: received %lld lost %lld duplicated %lld held %lld not-held %lld sent %lld out-of-order %lld "
                        "send-errors %lld from-elsewhere %lld\n",
                        d->name, c.received, c.lost, c.duplicated, c.held, c.notHeld, c.sent, c.outOfOrder, c.sendErrors,
                        c.fromElsewhere);
        }
        // The queue is shared, so these two figures cover both directions together.
        std::printf("held now %zu, at most %zu at once\n", held_.size(), mostHeld_);
        std::fflush(stdout);
    }

private:
    // Reads until nothing is pending, since readyRead is not emitted again for datagrams left
    // behind.
    void drain(Direction& d)
    {
        while (d.in->hasPendingDatagrams()) {
            const qint64 size = d.in->pendingDatagramSize();
            // An empty datagram is valid and has size 0; the buffer still gets one byte, and the
            // resize below brings it back to the length actually read. The bytes need no initial
            // value because the read overwrites them.
            QByteArray data(qsizetype(size > 0 ? size : 1), Qt::Uninitialized);
            QHostAddress from;
            quint16 fromPort = 0;
            const qint64 got = d.in->readDatagram(data.data(), qint64(data.size()), &from, &fromPort);
            if (got < 0)
                break;
            data.resize(qsizetype(got));
            // Anything else on loopback that finds the port is passed on too, but counted: a
            // copy that sends from another port than it listens on shows up here.
            if (fromPort != d.sourcePort)
                ++d.counts.fromElsewhere;
            handle(d, data);
        }
    }

    // Decides the fate of one datagram: drop it, or send one or two copies, each at once or later.
    void handle(Direction& d, const QByteArray& data)
    {
        ++d.counts.received;
        // Numbers start at 0 and are given out before the loss is decided, so a lost datagram uses
        // one up too.
        const long long number = d.nextNumber++;
        // The decisions are drawn in a fixed order for every datagram, whatever the outcome, so
        // that the n-th datagram's fate depends on the seed and n alone.
        const bool lost = d.dice.chance(settings_.lossPercent);
        const bool twice = d.dice.chance(settings_.duplicatePercent);
        bool hold[2];
        int delay[2];
        // Both slots are drawn even when there will be one copy or none. Otherwise a change to the
        // loss rate from 10 to 20 percent would also shift the draws of the datagrams that follow.
        for (int i = 0; i < 2; ++i) {
            hold[i] = d.dice.chance(settings_.reorderPercent);
            delay[i] = d.dice.between(settings_.delayMinMs, settings_.delayMaxMs);
        }
        if (lost) {
            ++d.counts.lost;
            return;
        }
        if (twice)
            ++d.counts.duplicated;
        // The copies are independent: one may leave now while its twin is held, or both may wait
        // for different times.
        for (int i = 0; i < (twice ? 2 : 1); ++i) {
            if (!hold[i]) {
                send(d, number, data);
                continue;
            }
            // The limit counts both directions together. With a hold-max of 0 nothing is ever
            // held.
            if (held_.size() >= settings_.holdMax) {
                ++d.counts.notHeld;
                send(d, number, data);
                continue;
            }
            ++d.counts.held;
            // The queue entry shares the bytes with data rather than duplicating them, as
            // QByteArray is implicitly shared.
            held_.push(Held{clock_.elapsed() + delay[i], heldOrder_++, &d, number, data});
            mostHeld_ = std::max(mostHeld_, held_.size());
        }
        // The new entry may be due before the one the timer is waiting for.
        armRelease();
    }

    void send(Direction& d, long long number, const QByteArray& data)
    {
        // If 1 is held while 0 and 2 pass, lastSentNumber is 2 when 1 leaves, and 1 is counted. A
        // second copy sent right after the first has an equal number and is not counted. The test
        // precedes the write, so a failed send takes part as well.
        if (number < d.lastSentNumber)
            ++d.counts.outOfOrder;
        else
            d.lastSentNumber = number;
        if (d.out->writeDatagram(data, loopback_, d.targetPort) == data.size())
            ++d.counts.sent;
        else
            ++d.counts.sendErrors;
    }

    void releaseDue()
    {
        // The time is read once, so the loop handles a fixed set; whatever falls due meanwhile is
        // picked up by the timer armed at the end.
        const qint64 now = clock_.elapsed();
        while (!held_.empty() && held_.top().dueMs <= now) {
            // Copied out because pop() destroys the element that top() refers to.
            Held next = held_.top();
            held_.pop();
            send(*next.direction, next.number, next.data);
        }
        armRelease();
    }

    // Sets the timer for the earliest entry of the queue, or stops it when nothing waits.
    void armRelease()
    {
        if (held_.empty()) {
            release_.stop();
            return;
        }
        // An entry already overdue gives a negative difference, which becomes an immediate
        // timeout.
        const qint64 wait = std::max<qint64>(0, held_.top().dueMs - clock_.elapsed());
        // A running timer is restarted only if it would fire too late: with 60 ms left, an entry
        // due in 20 restarts it and one due in 80 does not. The cast fits, since main() limits
        // delays to 10000 ms.
        if (!release_.isActive() || release_.remainingTime() > wait)
            release_.start(int(wait));
    }

    // Both the address the sockets are bound to and the one datagrams are sent to.
    QHostAddress loopback_;
    Settings settings_;
    QUdpSocket socketA_;
    QUdpSocket socketB_;
    Direction aToB_;
    Direction bToA_;
    std::priority_queue<Held, std::vector<Held>, std::greater<Held>> held_;
    // Grows with each held copy and breaks ties between equal due times.
    long long heldOrder_ = 0;
    std::size_t mostHeld_ = 0;
    QElapsedTimer clock_;
    QTimer release_;
};

// SIGINT and SIGTERM are turned into a byte on a socket pair, read in the event loop.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // A signal handler may call just a few functions; write() is among them, while printf and Qt's
    // calls are not. The byte's value carries no meaning, its arrival does.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

std::optional<double> percentFrom(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Written as a negated range so that NaN, which compares false with everything, is refused as
    // well.
    if (!ok || !(value >= 0 && value <= 100))
        return std::nullopt;
    return value;
}

} // namespace

// Returns 2 for wrong usage, 1 when the sockets or the signal channel cannot be set up, and
// otherwise the event loop's exit code.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vellomir-relay"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    parser.addHelpOption();
    const auto option = [](const char* name, const char* what, const char* value) {
        return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(what), QString::fromLatin1(value));
    };
    const QCommandLineOption aPortOption = option("a-port", "the port copy A listens on (required)", "PORT");
    const QCommandLineOption bPortOption = option("b-port", "the port copy B listens on (required)", "PORT");
    const QCommandLineOption listenAOption = option("listen-a", "the port copy A sends to (required)", "PORT");
    const QCommandLineOption listenBOption = option("listen-b", "the port copy B sends to (required)", "PORT");
    const QCommandLineOption lossOption = option("loss", "percent of datagrams lost (default 0)", "P");
    const QCommandLineOption duplicateOption = option("duplicate", "percent of datagrams sent twice (default 0)", "P");
    const QCommandLineOption reorderOption = option("reorder", "percent of datagrams held back (default 0)", "P");
    const QCommandLineOption delayMinOption = option("delay-min", "shortest hold, in milliseconds (default 5)", "MS");
    const QCommandLineOption delayMaxOption = option("delay-max", "longest hold, in milliseconds (default 100)", "MS");
    const QCommandLineOption holdMaxOption = option("hold-max", "most datagrams held back at once (default 256)", "N");
    const QCommandLineOption seedOption = option("seed", "seed of the decisions (default 1)", "N");
    const QCommandLineOption statsOption =
        option("stats-every", "print the counts every S seconds (default: only at the end)", "S");
    const QCommandLineOption ipv6Option(QStringLiteral("ipv6"), QStringLiteral("relay on ::1 instead of 127.0.0.1"));
    parser.addOptions({aPortOption, bPortOption, listenAOption, listenBOption, lossOption, duplicateOption,
                       reorderOption, delayMinOption, delayMaxOption, holdMaxOption, seedOption, statsOption, ipv6Option});
    parser.process(app);

    const auto usage = [&parser](const char* why) {
        std::fprintf(stderr, "vellomir-relay: %s\n\n%s", why, qPrintable(parser.helpText()));
        return 2;
    };
    if (!parser.positionalArguments().isEmpty())
        return usage("the relay takes options only");

    // Indexes follow portOptions: 0 and 1 are the ports of copies A and B, 2 and 3 the relay's
    // own.
    quint16 ports[4] = {};
    const QCommandLineOption* portOptions[4] = {&aPortOption, &bPortOption, &listenAOption, &listenBOption};
    for (int i = 0; i < 4; ++i) {
        if (!parser.isSet(*portOptions[i]))
            return usage("--a-port, --b-port, --listen-a and --listen-b are all needed");
        const std::optional<quint16> port = PortFromText(parser.value(*portOptions[i]));
        if (!port)
            return usage("a port must be a number from 1 to 65535");
        ports[i] = *port;
    }
    // The relay binds its ports without sharing, so a number used twice here would keep one of the
    // programs from binding.
    if (ports[2] == ports[3] || ports[0] == ports[2] || ports[0] == ports[3] || ports[1] == ports[2] || ports[1] == ports[3])
        return usage("the relay's two ports must differ from each other and from the copies' ports");

    Settings settings;
    // Each option is paired with the field it sets, and an absent option leaves that field's
    // default.
    const std::pair<const QCommandLineOption*, double*> percents[] = {
        {&lossOption, &settings.lossPercent},
        {&duplicateOption, &settings.duplicatePercent},
        {&reorderOption, &settings.reorderPercent},
    };
    for (const auto& [option, value] : percents) {
        if (!parser.isSet(*option))
            continue;
        const std::optional<double> percent = percentFrom(parser.value(*option));
        if (!percent)
            return usage("--loss, --duplicate and --reorder take a percentage from 0 to 100");
        *value = *percent;
    }
    // Gives the fallback when the option is absent, without testing it against the range, and an
    // empty optional when the value is malformed or out of range.
    const auto whole = [&parser](const QCommandLineOption& option, long long low, long long high,
                                 long long fallback) -> std::optional<long long> {
        if (!parser.isSet(option))
            return fallback;
        bool ok = false;
        const long long value = parser.value(option).toLongLong(&ok);
        if (!ok || value < low || value > high)
            return std::nullopt;
        return value;
    };
    const std::optional<long long> delayMin = whole(delayMinOption, 0, 10000, settings.delayMinMs);
    const std::optional<long long> delayMax = whole(delayMaxOption, 0, 10000, settings.delayMaxMs);
    // The comparison includes defaults: --delay-min 200 alone is refused, because the longest
    // delay is then still 100. Dice::between() relies on this order.
    if (!delayMin || !delayMax || *delayMin > *delayMax)
        return usage("--delay-min and --delay-max take milliseconds from 0 to 10000, the least first");
    settings.delayMinMs = int(*delayMin);
    settings.delayMaxMs = int(*delayMax);
    const std::optional<long long> holdMax = whole(holdMaxOption, 0, 100000, (long long)settings.holdMax);
    if (!holdMax)
        return usage("--hold-max takes a number from 0 to 100000");
    settings.holdMax = std::size_t(*holdMax);
    std::uint64_t seed = 1;
    if (parser.isSet(seedOption)) {
        bool ok = false;
        seed = parser.value(seedOption).toULongLong(&ok);
        if (!ok)
            return usage("--seed takes a whole number of 0 or more");
    }
    // The fallback of 0 lies outside the accepted range, so it can only mean that the option was
    // not given.
    const std::optional<long long> statsEvery = whole(statsOption, 1, 86400, 0);
    if (!statsEvery)
        return usage("--stats-every takes a number of seconds from 1 to 86400");

    const QHostAddress loopback = parser.isSet(ipv6Option) ? QHostAddress(QHostAddress::LocalHostIPv6)
                                                           : QHostAddress(QHostAddress::LocalHost);
    Relay relay(loopback, settings, seed);
    if (!relay.start(ports[0], ports[1], ports[2], ports[3]))
        return 1;

    // The pair has to exist before the handlers are installed, because onSignal() writes to it.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        std::perror("vellomir-relay: socketpair");
        return 1;
    }
    QSocketNotifier signalNotifier(signalPipe[1], QSocketNotifier::Read);
    // Runs in the event loop rather than in the signal handler, so printing and quitting are
    // allowed here.
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&relay] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(signalPipe[1], &byte, 1);
        relay.printCounts();
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by one of these signals are resumed where the system supports it,
    // instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    QTimer statsTimer;
    if (*statsEvery > 0) {
        QObject::connect(&statsTimer, &QTimer::timeout, &relay, [&relay] { relay.printCounts(); });
        // The largest value, 86400 s, makes 86,400,000 ms, which fits an int.
        statsTimer.start(int(*statsEvery * 1000));
    }
    return QCoreApplication::exec();
}
