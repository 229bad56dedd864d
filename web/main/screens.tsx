// The screen of each route. Screens not built yet are stand-ins in their
// owners' places.
import type { ComponentType } from "react";
import type { Route, RouteName } from "./router";
import { ConversationScreen } from "./chat/chat";
import { TaskScreen } from "./task/task";
import { ComputerScreen } from "./devices/devices";
import { YouStandIn } from "./you/you_stand_in";
import { VornPage } from "./vorns/vorn_page";
import { NewVornScreen } from "./vorns/new_vorn";
import { KnowsScreen } from "./vorns/knows";
import { WatchesScreen } from "./vorns/watches";
import { AppsScreen } from "./apps/apps_screen";
import { AppScreen } from "./apps/app_page";
import { VornAppsScreen } from "./apps/vorn_apps";
import { VornDevicesScreen } from "./vorns/vorn_devices";
import { VornAccountStandIn } from "./vorn-account/vorn_account_stand_in";
import { WeatherAddStandIn } from "./weather-add/weather_add_stand_in";
import { PhoneSignInScreen } from "./apps/phone/phone_sign_in";
import { CertificateScreen } from "./apps/certificate/certificate";
import { BotConnectStandIn } from "./bot-connect/bot_connect_stand_in";
import { CredentialsScreen } from "./apps/credentials";
import { PlanStandIn } from "./plan/plan_stand_in";
import { InvitePeopleStandIn } from "./invite-people/invite_people_stand_in";
import { SharedLinksScreen } from "./files/shared_links";
import { VaultStandIn } from "./vault/vault_stand_in";
import { VaultItemStandIn } from "./vault-item/vault_item_stand_in";
import { OrganisationStandIn } from "./organisation/organisation_stand_in";
import { JoinStandIn } from "./join/join_stand_in";
import { AddScreen } from "./devices/add";

export const kScreens: Record<RouteName, ComponentType<{ route: Route }>> = {
  "chat": ConversationScreen,
  "task": TaskScreen,
  "computer": ComputerScreen,
  "you": YouStandIn,
  "settings": VornPage,
  "new-vorn": NewVornScreen,
  "vorn": ConversationScreen,
  "knows": KnowsScreen,
  "watches": WatchesScreen,
  "apps": AppsScreen,
  "app": AppScreen,
  "vorn-apps": VornAppsScreen,
  "vorn-devices": VornDevicesScreen,
  "vorn-account": VornAccountStandIn,
  "weather-add": WeatherAddStandIn,
  "app-sign-in": PhoneSignInScreen,
  "app-certificate": CertificateScreen,
  "bot-connect": BotConnectStandIn,
  "app-credentials": CredentialsScreen,
  "plan": PlanStandIn,
  "invite-people": InvitePeopleStandIn,
  "shared-links": SharedLinksScreen,
  "vault": VaultStandIn,
  "vault-item": VaultItemStandIn,
  "organisation": OrganisationStandIn,
  "join": JoinStandIn,
  "add": AddScreen,
};
