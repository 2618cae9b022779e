#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class SecureMediaCache;
class SpaceBar;
class VideoService;

// The settings' "Stockage": what the lessons take on this PC and what the
// learner can do about it. Per language: its videos stored and their size, a
// switch "Disponible hors ligne" (the background download fetches only the
// languages switched on) and "Supprimer les vidéos" (after a confirmation);
// the space used by videos and sign pictures against the free space, as a
// bar; and "Vérifier les fichiers", which decrypts every stored file in the
// background and downloads again those that do not decrypt.
//
// The services it reads and acts on are given by its screen: the lessons
// (sizes, languages kept offline, deletion, verification) and the encrypted
// store (the sign pictures' share, the free space).
class StorageSection : public QWidget {
    Q_OBJECT
public:
    StorageSection(VideoService &videos, SecureMediaCache &cache, QWidget *parent = nullptr);

    // Reads the sizes and the languages again (never fails).
    QCoro::Task<void> reload();
    // "Vérifier les fichiers".
    QCoro::Task<void> verify();

    bool isVerifying() const { return m_verifying; }
    QString verifyResult() const;

signals:
    void reloaded();
    void verified();

private:
    void askToDelete(const QString &language, QPushButton *button);

    VideoService &m_videoService;
    SecureMediaCache &m_cache;
    SpaceBar *m_bar = nullptr;
    QLabel *m_legend = nullptr;
    QVBoxLayout *m_languages = nullptr;
    QPushButton *m_verifyButton = nullptr;
    QProgressBar *m_verifyProgress = nullptr;
    QLabel *m_verifyResult = nullptr;
    bool m_verifying = false;
    quint64 m_generation = 0;
};
