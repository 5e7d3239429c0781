/*
 * Table-driven checks that LinkRule accepts a link's target text only when it resolves, starting
 * from the link's own directory, to a path that stays inside the tree's root. When it does,
 * resolveTarget returns that normalized path. Each row gives the link's relative path, the target
 * text, whether it is contained, and the expected resolved path. targets() runs both functions on
 * the same inputs and requires them to agree.
 */
#include <QtTest>

#include "linkrule.h"

class TestLinkRule : public QObject {
    Q_OBJECT

private slots:
    void targets_data();
    void targets();
};

void TestLinkRule::targets_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("contained");
    QTest::addColumn<QString>("resolved");
    const QString fw = QStringLiteral("Frameworks/Foo.framework/");
    // Targets resolve from the link's directory: Frameworks/Foo.framework/Versions/Current with
    // target A starts in Versions and lands on Versions/A.
    QTest::newRow("sibling directory") << fw + "Versions/Current"
                                       << "A" << true << fw + "Versions/A";
    QTest::newRow("into a linked directory")
        << fw + "Foo"
        << "Versions/Current/Foo" << true << fw + "Versions/Current/Foo";
    // Worked example: from a/b, two climbs reach the root and then x, giving "x". An empty
    // resolved path (the "the root itself" row) stands for the root.
    QTest::newRow("climbs to the root") << "a/b/link"
                                        << "../../x" << true << "x";
    QTest::newRow("dot and empty components") << "a/link"
                                              << ".//./b" << true << "a/b";
    QTest::newRow("the root itself") << "a/link"
                                     << ".." << true << "";
    QTest::newRow("climbs past the root") << "a/link"
                                          << "../../x" << false << "";
    QTest::newRow("top-level link climbs") << "link"
                                           << "../x" << false << "";
    // These two rows reject any ".." that follows a plain name, even where collapsing the text
    // would stay inside: x/.. from a/b would textually give a/b.
    QTest::newRow("climb after a name") << "a/b/link"
                                        << "x/../../y" << false << "";
    QTest::newRow("climb after a name, inside by text") << "a/b/link"
                                                        << "x/.." << false << "";
    // Absolute targets, empty targets and backslashes are refused outright, whatever the link's
    // depth.
    QTest::newRow("absolute") << "a/link"
                              << "/etc/passwd" << false << "";
    QTest::newRow("empty") << "a/link"
                           << "" << false << "";
    QTest::newRow("backslash") << "a/b/link"
                               << "..\\x" << false << "";
}

void TestLinkRule::targets() {
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(bool, contained);
    QFETCH(QString, resolved);
    // The reason text must be filled exactly when the target is refused, so an empty reason means
    // accepted.
    QString why;
    QCOMPARE(LinkRule::isContainedTarget(link, target, &why), contained);
    QCOMPARE(why.isEmpty(), contained);
    // The sentinel proves that resolveTarget leaves its output alone whenever it returns false.
    QString result = QStringLiteral("untouched");
    QCOMPARE(LinkRule::resolveTarget(link, target, &result), contained);
    QCOMPARE(result, contained ? resolved : QStringLiteral("untouched"));
}

QTEST_GUILESS_MAIN(TestLinkRule)
#include "tst_linkrule.moc"
