// The Chat tab's list of requests; the newest is the pin anchor.
import { Icon } from '../home/Icon';
import { useLocalization } from '../shared/LocalizationProvider';
import type { ChatItemView } from './chat-items';
import { CoachChatItem } from './CoachChatItem';

export function CoachChatList({ items }: { items: readonly ChatItemView[] }) {
  const { t } = useLocalization();
  if (items.length === 0) {
    return (
      <div data-chat-empty className="mt-8 flex flex-col items-center gap-2 px-6 text-center text-sm text-muted-foreground">
        <Icon name="auto_awesome" size={28} />
        <p>{t('Нажмите кнопку или задайте вопрос, и здесь появятся ответы.')}</p>
      </div>
    );
  }
  return (
    <ul data-chat-list className="flex flex-col gap-2">
      {items.map((item, index) => (
        <CoachChatItem key={item.id} item={item} isLast={index === items.length - 1} />
      ))}
    </ul>
  );
}
