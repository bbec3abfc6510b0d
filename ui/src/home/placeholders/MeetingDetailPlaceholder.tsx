// Stands in for the meeting detail until the history work brings it.
import { useParams } from 'react-router-dom';
import { HomeTitleBar } from '../HomeTitleBar';

export default function MeetingDetailPlaceholder() {
  const { id } = useParams();
  return (
    <div className="flex h-screen flex-col bg-background text-foreground">
      <HomeTitleBar />
      <main data-placeholder="meeting-detail" data-meeting-id={id} className="flex-1" />
    </div>
  );
}
