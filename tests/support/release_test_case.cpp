/*
 * Sets up one scene per test class, keeps plain pointers into it for the tests, and before each
 * test restores the faultless release if the class asked for that. Engines that were not fetched
 * skip the class, while a scene that cannot start fails it.
 */
#include "release_test_case.h"

#include <QtTest>

QString ReleaseTestCase::make_folder(bool previous_engine) const
{
    return make_engine_folder(m_scene.work.path(), *m_release,
                              previous_engine ? PreviousEngine::Versioned : PreviousEngine::None);
}

QString ReleaseTestCase::sine_url() const
{
    return m_media->url(QStringLiteral("/sine-320.mp3"));
}

void ReleaseTestCase::initTestCase()
{
    const QString missing = ReleaseFixture::missing_engines();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    const QString failure = m_scene.start();
    if (!failure.isEmpty())
        QFAIL(qPrintable(failure));
    // Borrowed from m_scene, which owns both objects: neither pointer may be used after
    // cleanupTestCase() resets them.
    m_release = m_scene.release.get();
    m_media = m_scene.media.get();
}

void ReleaseTestCase::cleanupTestCase()
{
    m_scene.media.reset();
    m_scene.release.reset();
}

void ReleaseTestCase::init()
{
    if (!m_serve_each_test)
        return;
    m_release->serve(Fault::None);
    m_release->github().reset_counts();
    m_release->files().reset_counts();
}
