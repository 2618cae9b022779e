/*
 * Copies each subject's number into a new list, keeping order and duplicates.
 */
#include "models/subject.h"

QList<int> subjectNumbers(const SubjectList &subjects)
{
    QList<int> numbers;
    numbers.reserve(subjects.size());
    for (const SubjectRecord &subject : subjects)
        numbers << subject.numero_sujet;
    return numbers;
}
