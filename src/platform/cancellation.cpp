#include "platform/cancellation.h"

void Cancellation::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    emit cancelled();
}

CancelledError::CancelledError()
    : AppError(QStringLiteral("Téléchargement mis en pause"))
{
}
