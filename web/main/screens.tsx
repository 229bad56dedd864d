// The screen of each route. Screens not built yet are stand-ins in their
// owners' places.
import type { ComponentType } from "react";
import type { Route, RouteName } from "./router";
import { ConversationScreen } from "./chat/chat";
import { TaskScreen } from "./task/task";
import { ComputerStandIn } from "./computer/computer_stand_in";
import { YouScreen } from "./you/you";
import { SettingsStandIn } from "./settings/settings_stand_in";
import { NewVornStandIn } from "./new-vorn/new_vorn_stand_in";
import { KnowsStandIn } from "./knows/knows_stand_in";
import { WatchesStandIn } from "./watches/watches_stand_in";
import { AppsScreen } from "./apps/apps_screen";
import { AppScreen } from "./apps/app_page";
import { VornAppsScreen } from "./apps/vorn_apps";
import { VornDevicesStandIn } from "./vorn-devices/vorn_devices_stand_in";
import { VornAccountStandIn } from "./vorn-account/vorn_account_stand_in";
import { WeatherAddScreen } from "./weather-add/weather_add";
import { PhoneSignInScreen } from "./apps/phone/phone_sign_in";
import { CertificateScreen } from "./apps/certificate/certificate";
import { BotConnectScreen } from "./bot-connect/bot_connect";
import { CredentialsScreen } from "./apps/credentials";
import { PlanScreen } from "./plan/plan";
import { InvitePeopleScreen } from "./invite-people/invite_people";
import { SharedLinksStandIn } from "./shared-links/shared_links_stand_in";
import { VaultStandIn } from "./vault/vault_stand_in";
import { VaultItemStandIn } from "./vault-item/vault_item_stand_in";
import { OrganisationScreen } from "./organisation/organisation";
import { JoinScreen } from "./join/join";
import { AddStandIn } from "./add/add_stand_in";

export const kScreens: Record<RouteName, ComponentType<{ route: Route }>> = {
  "chat": ConversationScreen,
  "task": TaskScreen,
  "computer": ComputerStandIn,
  "you": YouScreen,
  "settings": SettingsStandIn,
  "new-vorn": NewVornStandIn,
  "vorn": ConversationScreen,
  "knows": KnowsStandIn,
  "watches": WatchesStandIn,
  "apps": AppsScreen,
  "app": AppScreen,
  "vorn-apps": VornAppsScreen,
  "vorn-devices": VornDevicesStandIn,
  "vorn-account": VornAccountStandIn,
  "weather-add": WeatherAddScreen,
  "app-sign-in": PhoneSignInScreen,
  "app-certificate": CertificateScreen,
  "bot-connect": BotConnectScreen,
  "app-credentials": CredentialsScreen,
  "plan": PlanScreen,
  "invite-people": InvitePeopleScreen,
  "shared-links": SharedLinksStandIn,
  "vault": VaultStandIn,
  "vault-item": VaultItemStandIn,
  "organisation": OrganisationScreen,
  "join": JoinScreen,
  "add": AddStandIn,
};
