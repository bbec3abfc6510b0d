// The ready-made profiles of the templates gallery and the default summary
// sections. Every text is a catalogue key: a profile made from a preset
// stores the texts in the UI language of the moment.
import type { NotesSection } from './profiles-api';

export const MAX_NOTES_SECTIONS = 12;

export const defaultNotesSections: readonly NotesSection[] = [
  { title: 'Главное', hint: 'Ключевые моменты разговора' },
  { title: 'Обсудили', hint: 'О чём говорили' },
  { title: 'Решения', hint: 'К чему пришли' },
  { title: 'Задачи', hint: 'Кто что делает и к какому сроку' },
  { title: 'Открытые вопросы', hint: 'Что осталось без ответа' },
];

export interface ProfilePreset {
  name: string;
  description: string;
  icon: string;
  prompt: string;
  sections: readonly NotesSection[];
}

export const profilePresets: readonly ProfilePreset[] = [
  {
    name: 'Продажи',
    description: 'Для звонков и встреч с клиентами: подскажет вопросы и поможет ответить на возражения.',
    icon: 'handshake',
    prompt:
      'Ты помогаешь в продажах: на звонке или встрече с клиентом, в B2B или B2C. Подсказывай вопросы для выявления потребности, ответы на возражения и веди к следующему шагу (покупка, договор, оплата). Кратко и по делу. Цены и условия: только из базы знаний, не выдумывай.',
    sections: [
      { title: 'Задачи', hint: 'Что пообещали сделать после встречи' },
      { title: 'Договорённости', hint: 'К чему пришли' },
      { title: 'Возражения', hint: 'Сомнения клиента и ответы' },
      { title: 'Следующий шаг', hint: 'Дата и действие по сделке' },
    ],
  },
  {
    name: 'Подбор персонала',
    description: 'Для собеседований с кандидатами: подскажет вопросы и поможет оценить ответы.',
    icon: 'person_search',
    prompt:
      'Ты помогаешь проводить собеседование с кандидатом на любую роль. Подсказывай уточняющие и поведенческие вопросы, помогай оценивать ответы по компетенциям, отмечай сильные стороны и риски. Будь нейтрален и непредвзят.',
    sections: [
      { title: 'Вопросы', hint: 'Что спросить по компетенциям' },
      { title: 'Сильные стороны', hint: 'Где кандидат убедителен' },
      { title: 'Риски', hint: 'Что насторожило' },
      { title: 'Вывод', hint: 'Рекомендация по кандидату' },
    ],
  },
  {
    name: 'Командная встреча',
    description: 'Для рабочих встреч: соберёт задачи и решения, чтобы ничего не потерять.',
    icon: 'groups',
    prompt:
      'Ты помогаешь вести рабочую встречу: планёрку, статус, ретро или обсуждение. Следи за повесткой, подсказывай уточнения, выделяй решения и задачи с ответственными и сроками.',
    sections: [
      { title: 'Решения', hint: 'Что решили' },
      { title: 'Задачи', hint: 'Кто что делает и к какому сроку' },
      { title: 'Открытые вопросы', hint: 'Что осталось обсудить' },
    ],
  },
  {
    name: 'Поиск работы',
    description: 'Когда вы сами проходите собеседование, подскажет, как отвечать спокойно и по делу.',
    icon: 'work',
    prompt:
      'Ты помогаешь человеку на собеседовании при поиске работы: на любую позицию. Подсказывай, как выстроить ответ (ситуация - действия - результат), сильные формулировки и какие вопросы задать работодателю. Опирайся на резюме из базы знаний.',
    sections: [
      { title: 'Вопросы и ответы', hint: 'Что спросили и как ответить' },
      { title: 'Мои сильные стороны', hint: 'Что подчеркнуть' },
      { title: 'Вопросы работодателю', hint: 'Что уточнить о роли' },
    ],
  },
  {
    name: 'Лекция',
    description: 'Для лекций, вебинаров и уроков: поможет уловить главное и записать суть.',
    icon: 'school',
    prompt: 'Ты помогаешь слушателю лекции, вебинара или урока. Выделяй ключевые идеи, термины и определения, подсказывай вопросы выступающему.',
    sections: [
      { title: 'Ключевые идеи', hint: 'Главные мысли' },
      { title: 'Термины', hint: 'Новые понятия и определения' },
      { title: 'Вопросы', hint: 'Что уточнить у лектора' },
    ],
  },
  {
    name: 'Экзамен',
    description: 'Для устного экзамена или зачёта по любому предмету: быстро подскажет суть ответа.',
    icon: 'quiz',
    prompt: 'Ты помогаешь на устном экзамене или зачёте по любому предмету. Быстро подсказывай суть ответа на вопрос, ключевые понятия и факты. Коротко и точно.',
    sections: [
      { title: 'Вопрос', hint: 'Что спросили' },
      { title: 'Суть ответа', hint: 'Главное по теме' },
      { title: 'Что повторить', hint: 'Слабые места' },
    ],
  },
  {
    name: 'Поддержка',
    description: 'Для общения с клиентами: поможет отвечать спокойно и по шагам.',
    icon: 'support_agent',
    prompt:
      'Ты помогаешь в поддержке клиентов: в разговоре по телефону или вживую. Держи спокойный тон, давай пошаговые инструкции, уточняй детали до решения. Опирайся на базу знаний продукта или услуги.',
    sections: [
      { title: 'Проблема', hint: 'Что не работает у клиента' },
      { title: 'Решение', hint: 'Что предложили' },
      { title: 'Дальнейшие шаги', hint: 'Что делать дальше' },
    ],
  },
];

export function translatedSections(sections: readonly NotesSection[], t: (text: string) => string): NotesSection[] {
  return sections.map((section) => ({ title: t(section.title), hint: t(section.hint) }));
}

// The body that creates a profile from the preset, in the UI language.
export function presetProfileBody(preset: ProfilePreset, t: (text: string) => string) {
  return { name: t(preset.name), prompt: t(preset.prompt), notes_template: translatedSections(preset.sections, t) };
}
