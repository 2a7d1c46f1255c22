// The brand and model pickers of the onboarding and the Profile view: the model's options follow the
// brand, and picking another brand empties the model.

import { useMemo, type ComponentType } from "react";
import { ChoiceField } from "../components/ChoiceField";
import type { FormFieldProps } from "../components/FormField";
import { BRANDS, modelsOf } from "./choices";

export function BrandModelFields({
  brand,
  model,
  onChange,
  Field,
}: {
  brand: string;
  model: string;
  onChange: (patch: { brand?: string; model?: string }) => void;
  Field: ComponentType<FormFieldProps>;
}) {
  const models = useMemo(() => modelsOf(brand), [brand]);
  return (
    <>
      <Field label="Brand">
        <ChoiceField
          aria-label="Brand"
          value={brand}
          onChange={(next) => onChange(next === brand ? { brand: next } : { brand: next, model: "" })}
          options={BRANDS}
          placeholder="Select brand…"
          searchable
          allowOther
          otherLabel="Other brand"
        />
      </Field>
      <Field label="Model">
        <ChoiceField
          aria-label="Model"
          value={model}
          onChange={(next) => onChange({ model: next })}
          options={models}
          placeholder={brand ? "Select model…" : "Pick a brand first"}
          searchable
          allowOther
          otherLabel="Other model"
        />
      </Field>
    </>
  );
}
