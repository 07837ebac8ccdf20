#pragma once

#include "engine_folders.h"

#include <QObject>

// What the test classes of the engine's installation share: the scene set up
// once (a home of its own, the release served, media for the jobs that follow
// an update), and a new engine folder per row. Its slots run for each of
// them as their own.
class ReleaseTestCase : public QObject
{
    Q_OBJECT

protected:
    using Fault = ReleaseFixture::Fault;

    // `serve_each_test`: the release is served again without a fault, and its
    // counts reset, before each test (half a second each: not for classes
    // that only read its files).
    explicit ReleaseTestCase(bool serve_each_test) : m_serve_each_test(serve_each_test) {}

    QString make_folder(bool previous_engine) const;
    QString sine_url() const;

    ReleaseScene m_scene;
    ReleaseFixture *m_release = nullptr;
    FixtureServer *m_media = nullptr;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

private:
    bool m_serve_each_test;
};
