#pragma once

#include "fixture_server.h"

#include <QObject>
#include <QString>

#include <memory>

// What the suites of real jobs share: a home of their own, whose download
// folder is emptied before each test, and a loopback server whose counts
// start again at each test. Its slots run for each of them as their own.
class JobTestCase : public QObject
{
    Q_OBJECT

protected:
    // `recorded`: the tests' extractor is installed, for YouTube's layout.
    enum class Pages { Served, Recorded };
    explicit JobTestCase(Pages pages = Pages::Served) : m_pages_kind(pages) {}

    // Once the server runs: what the suite serves to all its tests.
    virtual void set_up_suite() {}
    // Before each test, after the download folder is emptied.
    virtual void set_up_test() {}

    QString m_downloads;
    std::unique_ptr<FixtureServer> m_server;

private slots:
    void initTestCase();
    void init();

private:
    Pages m_pages_kind;
};
