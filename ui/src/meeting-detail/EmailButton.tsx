// The tab bar's e-mail button. The letter carries the copy formats, so the
// whole transcript is loaded before the dialog opens, and the button waits
// for a summary that is still being made.
import { useEffect, useRef, useState } from 'react';
import { useAccountProfile } from '../account/profile-client';
import { useAuth } from '../home/auth';
import { MeetingEmailDialog } from '../meeting-email/MeetingEmailDialog';
import type { SectionTexts } from '../meeting-email/email-compose';
import { useLocalization } from '../shared/LocalizationProvider';

export interface EmailButtonProps {
  meetingId: string;
  meetingTitle: string;
  summaryBusy: boolean;
  // The three texts of the copy button, the whole transcript loaded first;
  // rejects (after telling the user) when it cannot be loaded.
  loadEmailTexts: () => Promise<SectionTexts>;
}

function useAccountEmail(): string | null {
  const profile = useAccountProfile();
  const { user } = useAuth();
  const fromProfile = profile?.email;
  if (typeof fromProfile === 'string' && fromProfile.trim() !== '') return fromProfile;
  const claim = user?.email;
  return typeof claim === 'string' && claim.trim() !== '' ? claim : null;
}

export function EmailButton({ meetingId, meetingTitle, summaryBusy, loadEmailTexts }: EmailButtonProps) {
  const { t } = useLocalization();
  const accountEmail = useAccountEmail();
  const [loading, setLoading] = useState(false);
  const [texts, setTexts] = useState<SectionTexts | null>(null);
  const shown = useRef(meetingId);
  shown.current = meetingId;

  // A letter belongs to the meeting it was opened for.
  useEffect(() => {
    setTexts(null);
    setLoading(false);
  }, [meetingId]);

  const openDialog = async () => {
    const forMeeting = meetingId;
    setLoading(true);
    try {
      const loaded = await loadEmailTexts();
      if (shown.current === forMeeting) setTexts(loaded);
    } catch {
      // The view has already said why.
    } finally {
      if (shown.current === forMeeting) setLoading(false);
    }
  };

  return (
    <>
      <button
        type="button"
        data-email-meeting
        disabled={summaryBusy || loading}
        aria-label={summaryBusy ? t('Отправить на email, дождитесь готовой сводки') : undefined}
        onClick={() => void openDialog()}
        className="rounded-md border border-border px-3 py-1.5 text-sm hover:bg-accent disabled:cursor-not-allowed disabled:opacity-50"
      >
        {t('Отправить на email')}
      </button>
      {texts !== null && (
        <MeetingEmailDialog meetingId={meetingId} accountEmail={accountEmail} title={meetingTitle} texts={texts} onClose={() => setTexts(null)} />
      )}
    </>
  );
}
