#pragma once

#include "widgets/sectioned_question_grid.h"

#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;

// The right-hand column of the home screen: the language and subject shown,
// previous / next, the answer-sheet information, and the subject grid. Has no
// state of its own: its owner gives it its parameters at every change.
// Previous / next go to the neighbouring subject of the selected section's
// list; each is disabled where there is none (first / last subject).
class SidebarSection : public QWidget {
    Q_OBJECT
public:
    SidebarSection(const QuestionGridServices &services, const QuestionGridParams &params,
                   SectionedQuestionGrid::OnQuestionSelected onQuestionSelected, QWidget *parent = nullptr);

    void setParams(const QuestionGridParams &params);
    SectionedQuestionGrid *grid() const { return m_grid; }
    // The status line and the cards again, with the learner's progress as it now stands.
    void refreshProgress();
    // Selecting the neighbouring subject, as "PRÉCÉDENT" (-1) and "SUIVANT" (+1) do;
    // nothing where that control is disabled.
    void step(int direction);

    // 350 pixels, narrower on a small window so that the player keeps room;
    // the column scrolls where its height runs short.
    static int widthFor(int windowWidth);
    static constexpr int fullWidth = 350;
    static constexpr int narrowestWidth = 280;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitWidth();
    QWidget *_buildHeader();
    QWidget *_buildSubjectInfo();
    QWidget *_buildNavigationButtons();
    void showCorrectionInfo();
    // The subject before (-1) or after (+1) the selected one in its section.
    std::optional<int> neighbour(int direction) const;
    void updateNavigation();
    void updateStatus();

    PreferencesStore &m_preferences;
    QuestionGridParams m_params;
    SectionedQuestionGrid::OnQuestionSelected m_onQuestionSelected;
    QLabel *m_language = nullptr;
    QLabel *m_subject = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_previous = nullptr;
    QPushButton *m_next = nullptr;
    SectionedQuestionGrid *m_grid = nullptr;
    QWidget *m_watchedParent = nullptr;
};
