// Two windows meeting in the room: started at once they part from the one start spot and each
// sees the other, the partner's words stand over the avatar, and the avatar glides at the
// partner's rhythm.
#include "linktesting.h"

#include <lumvex/testing.h>

#include <startplace.h>

#include <QSignalSpy>

using namespace linktesting;
using namespace Qt::StringLiterals;

namespace {

lumvex::ActorSet::Placement partnerIn(frmMain& window)
{
    return *lumvex::Testing::engine(*window.Lumvex).actors().placement(window.state.PartnerActor);
}

float groundDistance(const lumvex::PoseRecord& a, const lumvex::PoseRecord& b)
{
    return std::hypot(a.x - b.x, a.z - b.z);
}

// The partner's avatar stands where the partner's viewer stands, well inside the view.
bool seesPartner(frmMain& window, frmMain& partner)
{
    const lumvex::PoseRecord& own = poseOf(window);
    const lumvex::PoseRecord& other = poseOf(partner);
    const lumvex::Vec3 feet = partnerIn(window).feet;
    if (std::hypot(feet.x - other.x, feet.z - other.z) > 0.5f)
        return false;
    const lumvex::Vec3 to = lumvex::normalize(lumvex::Vec3{other.x - own.x, 0, other.z - own.z});
    return lumvex::dot(to, lumvex::forwardFromYaw(own.angle)) > std::cos(lumvex::radians(40));
}

} // namespace

class TestRoomWindow : public QObject {
    Q_OBJECT

private slots:
    void twoFreshCopiesPartAndSeeEachOther();
    void aCopyTalkingToItselfStaysWhereItIs();
    void theAvatarGlidesAtThePartnersRhythm();
};

void TestRoomWindow::twoFreshCopiesPartAndSeeEachOther()
{
    WindowPair pair;
    const lumvex::PoseRecord startA = poseOf(*pair.a), startB = poseOf(*pair.b);
    QCOMPARE(groundDistance(startA, startB), 0.0f); // one spot
    QVERIFY(pair.connectBoth());
    click(pair.a->cmdStartRender);
    click(pair.b->cmdStartRender);

    QTRY_VERIFY_WITH_TIMEOUT(groundDistance(poseOf(*pair.a), poseOf(*pair.b)) >= StartPlaceReach, 10000);
    // The copy that listens on the higher port gave way; the other stayed.
    frmMain& stayed = pair.portA < pair.portB ? *pair.a : *pair.b;
    QCOMPARE(groundDistance(poseOf(stayed), startA), 0.0f);
    QTRY_VERIFY_WITH_TIMEOUT(seesPartner(*pair.a, *pair.b) && seesPartner(*pair.b, *pair.a), 10000);

    // The partner's words over the avatar, as they are typed.
    QTest::keyClicks(pair.a->txtOut, u"Hallo"_s);
    QTRY_VERIFY(!lumvex::Testing::wordCards(*pair.b->Lumvex).empty());
    QVERIFY(lumvex::Testing::wordCards(*pair.a->Lumvex).empty());
}

void TestRoomWindow::aCopyTalkingToItselfStaysWhereItIs()
{
    // Its own messages put the "partner" on its spot every tick; it must not flee from itself.
    const std::unique_ptr<frmMain> window = shownWindow();
    const quint16 port = freePort();
    setUp(*window, u"127.0.0.1"_s, port, port);
    const lumvex::PoseRecord start = poseOf(*window);
    click(window->cmdConnect);
    click(window->cmdStartRender);
    QSignalSpy arrived(window->Winsock1, &DatagramSocket::DataArrival);
    QTRY_VERIFY_WITH_TIMEOUT(arrived.count() >= 5, 10000);
    QTRY_VERIFY(!window->state.PartnerPosePending);
    QCOMPARE(groundDistance(poseOf(*window), start), 0.0f);
}

void TestRoomWindow::theAvatarGlidesAtThePartnersRhythm()
{
    WindowPair pair;
    QVERIFY(pair.connectBoth());
    pair.a->txtTimer->setText(u"120"_s);
    pair.b->txtTimer->setText(u"300"_s);
    // Measured from the ticks' arrivals, so within the timer's jitter of the interval.
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(partnerIn(*pair.b).glideSeconds - 0.12) < 0.03, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(partnerIn(*pair.a).glideSeconds - 0.3) < 0.03, 10000);
}

QTEST_MAIN(TestRoomWindow)
#include "tst_roomwindow.moc"
