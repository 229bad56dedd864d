// The screen of each route, by its name.
import type { ComponentType } from "react";
import type { Route, RouteName } from "./router";
import { ConversationScreen } from "./chat/chat";
import { TaskScreen } from "./task/task";
import { ComputerScreen } from "./devices/devices";
import { YouScreen } from "./you/you";
import { VornPage } from "./vorns/vorn_page";
import { NewVornScreen } from "./vorns/new_vorn";
import { KnowsScreen } from "./vorns/knows";
import { WatchesScreen } from "./vorns/watches";
import { AppsScreen } from "./apps/apps_screen";
import { AppScreen } from "./apps/app_page";
import { VornAppsScreen } from "./apps/vorn_apps";
import { VornDevicesScreen } from "./vorns/vorn_devices";
import { VornAccountScreen } from "./vorn-account/vorn_account";
import { WeatherAddScreen } from "./weather-add/weather_add";
import { PhoneSignInScreen } from "./apps/phone/phone_sign_in";
import { CertificateScreen } from "./apps/certificate/certificate";
import { BotConnectScreen } from "./bot-connect/bot_connect";
import { CredentialsScreen } from "./apps/credentials";
import { PlanScreen } from "./plan/plan";
import { InvitePeopleScreen } from "./invite-people/invite_people";
import { SharedLinksScreen } from "./files/shared_links";
import { VaultItemScreen, VaultRouteScreen } from "./vault/items/screens";
import { OrganisationScreen } from "./organisation/organisation";
import { JoinScreen } from "./join/join";
import { AddScreen } from "./devices/add";

export const kScreens: Record<RouteName, ComponentType<{ route: Route }>> = {
  "chat": ConversationScreen,
  "task": TaskScreen,
  "computer": ComputerScreen,
  "you": YouScreen,
  "settings": VornPage,
  "new-vorn": NewVornScreen,
  "vorn": ConversationScreen,
  "knows": KnowsScreen,
  "watches": WatchesScreen,
  "apps": AppsScreen,
  "app": AppScreen,
  "vorn-apps": VornAppsScreen,
  "vorn-devices": VornDevicesScreen,
  "vorn-account": VornAccountScreen,
  "weather-add": WeatherAddScreen,
  "app-sign-in": PhoneSignInScreen,
  "app-certificate": CertificateScreen,
  "bot-connect": BotConnectScreen,
  "app-credentials": CredentialsScreen,
  "plan": PlanScreen,
  "invite-people": InvitePeopleScreen,
  "shared-links": SharedLinksScreen,
  "vault": VaultRouteScreen,
  "vault-item": VaultItemScreen,
  "organisation": OrganisationScreen,
  "join": JoinScreen,
  "add": AddScreen,
};
