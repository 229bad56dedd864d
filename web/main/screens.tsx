// The screen of each route. Screens not built yet are stand-ins in their
// owners' places.
import type { ComponentType } from "react";
import type { Route, RouteName } from "./router";
import { ConversationScreen } from "./chat/chat";
import { TaskStandIn } from "./task/task_stand_in";
import { ComputerStandIn } from "./computer/computer_stand_in";
import { YouStandIn } from "./you/you_stand_in";
import { VornPage } from "./vorns/vorn_page";
import { NewVornScreen } from "./vorns/new_vorn";
import { KnowsScreen } from "./vorns/knows";
import { WatchesScreen } from "./vorns/watches";
import { AppsStandIn } from "./apps/apps_stand_in";
import { AppStandIn } from "./app/app_stand_in";
import { VornAppsStandIn } from "./vorn-apps/vorn_apps_stand_in";
import { VornDevicesScreen } from "./vorns/vorn_devices";
import { VornAccountStandIn } from "./vorn-account/vorn_account_stand_in";
import { WeatherAddStandIn } from "./weather-add/weather_add_stand_in";
import { AppSignInStandIn } from "./app-sign-in/app_sign_in_stand_in";
import { AppCertificateStandIn } from "./app-certificate/app_certificate_stand_in";
import { BotConnectStandIn } from "./bot-connect/bot_connect_stand_in";
import { AppCredentialsStandIn } from "./app-credentials/app_credentials_stand_in";
import { PlanStandIn } from "./plan/plan_stand_in";
import { InvitePeopleStandIn } from "./invite-people/invite_people_stand_in";
import { SharedLinksStandIn } from "./shared-links/shared_links_stand_in";
import { VaultStandIn } from "./vault/vault_stand_in";
import { VaultItemStandIn } from "./vault-item/vault_item_stand_in";
import { OrganisationStandIn } from "./organisation/organisation_stand_in";
import { JoinStandIn } from "./join/join_stand_in";
import { AddStandIn } from "./add/add_stand_in";

export const kScreens: Record<RouteName, ComponentType<{ route: Route }>> = {
  "chat": ConversationScreen,
  "task": TaskStandIn,
  "computer": ComputerStandIn,
  "you": YouStandIn,
  "settings": VornPage,
  "new-vorn": NewVornScreen,
  "vorn": ConversationScreen,
  "knows": KnowsScreen,
  "watches": WatchesScreen,
  "apps": AppsStandIn,
  "app": AppStandIn,
  "vorn-apps": VornAppsStandIn,
  "vorn-devices": VornDevicesScreen,
  "vorn-account": VornAccountStandIn,
  "weather-add": WeatherAddStandIn,
  "app-sign-in": AppSignInStandIn,
  "app-certificate": AppCertificateStandIn,
  "bot-connect": BotConnectStandIn,
  "app-credentials": AppCredentialsStandIn,
  "plan": PlanStandIn,
  "invite-people": InvitePeopleStandIn,
  "shared-links": SharedLinksStandIn,
  "vault": VaultStandIn,
  "vault-item": VaultItemStandIn,
  "organisation": OrganisationStandIn,
  "join": JoinStandIn,
  "add": AddStandIn,
};
