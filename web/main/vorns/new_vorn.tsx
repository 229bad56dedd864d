// Making a Vorn: a name, then its own conversation.
import { useState, type FormEvent } from "react";
import { service } from "../../bridge/service";
import { errorFacts } from "../../bridge/service/links";
import { Button, ErrorLine, Figure, TextInput } from "../../kit";
import { useNav } from "../router";
import { cleanName, makeError, typedName } from "./names";

export function NewVornScreen() {
  const { go } = useNav();
  const utils = service.useUtils();
  const make = service.vorn.make.useMutation();
  const [typed, setTyped] = useState("");
  const [error, setError] = useState<string | null>(null);
  const name = cleanName(typed);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (make.isPending || name === "") return;
    setError(null);
    make.mutateAsync({ name }).then(async ({ id }) => {
      await utils.vorn.vorns.invalidate();
      go({ name: "vorn", vorn: id });
    }, (failure: unknown) => setError(makeError({ code: errorFacts(failure).code ?? undefined,
      message: failure instanceof Error ? failure.message : undefined })));
  };
  return (
    <section data-screen="new-vorn" className="mx-auto flex h-full w-full max-w-[420px] flex-col items-center justify-center gap-[16px] px-[24px]">
      <Figure size={96} pose="wave" />
      <h1 className="m-0 text-title text-center">Give it a name</h1>
      <p className="m-0 text-label tone-text-quiet text-center">It has its own chat, memory and settings. You can rename it any time.</p>
      <form className="flex w-full flex-col gap-[10px]" onSubmit={submit}>
        <label className="flex flex-col gap-[6px]">
          <span className="caption tone-text-quiet">Its name</span>
          <TextInput autoFocus placeholder="Family, Work, Juno…" value={typed}
            onChange={(e) => setTyped(typedName(e.target.value))} invalid={!!error} />
        </label>
        <ErrorLine text={error} />
        <Button size="lg" type="submit" label="Make it" disabled={name === ""} busy={make.isPending} />
      </form>
    </section>
  );
}
