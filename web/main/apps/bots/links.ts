// The messaging service's public links: its bot-making account and a bot's page.
export const kBotFatherLink = "https://t.me/BotFather";
export const botLink = (username: string) => `https://t.me/${encodeURIComponent(username)}`;
export const kMessagingApp = "telegram/telegram";
